/*
 * Lists and orders the monitors, describes them as JSON and works out where a reminder window
 * goes. A monitor is known to the page by its position in the list, counted from 1; monParam reads
 * that number back from an address and reminderPlacement turns it into a monitor again. Both sides
 * must therefore see the list in the same order.
 */
#include "common/monitors.h"

#include <algorithm>
#include <charconv>

#include "common/hooks.h"
#include "common/query.h"

namespace qm {

namespace {

// A whole decimal number with an optional sign and nothing else.
std::optional<long long> wholeNumber(std::string_view s) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is taken off here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' && s.size() == 1) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses numbers too large for long long, and text with anything left over such as "2x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int whole(double v) { return static_cast<int>(v); }  // toward zero

}  // namespace

std::vector<monInfo> monitors() {
  auto fn = commonHooks().monitors;
  return fn ? fn() : std::vector<monInfo>{};
}

void sortMonitors(std::vector<monInfo>& list) {
  std::stable_sort(list.begin(), list.end(), [](const monInfo& a, const monInfo& b) {
    if (a.Mon.left != b.Mon.left) return a.Mon.left < b.Mon.left;
    return a.Mon.top < b.Mon.top;
  });
}

Json monitorsJson(const std::vector<monInfo>& list) {
  Json out = Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    const monInfo& m = list[i];
    std::string name = m.Name;
    // Removes the four-character device prefix: "\\.\DISPLAY1" becomes "DISPLAY1".
    if (name.starts_with("\\\\.\\")) name.erase(0, 4);
    out.push_back(Json{{"h", m.Mon.bottom - m.Mon.top},
                       {"i", static_cast<int>(i) + 1},
                       {"name", name},
                       {"primary", m.Primary},
                       {"w", m.Mon.right - m.Mon.left},
                       {"x", m.Mon.left},
                       {"y", m.Mon.top}});
  }
  return out;
}

long long monParam(std::string_view address) {
  // A "?" inside the fragment starts no query: cut the fragment off first.
  address = address.substr(0, address.find('#'));
  size_t q = address.find('?');
  if (q == std::string_view::npos) return 0;
  std::string_view query = address.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A key that cannot be unescaped is passed over and the search goes on.
    if (!key || *key != "mon") continue;
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    // "mon=x&mon=2" gives 0, since the later pair is not looked at. A bare "mon" counts as an
    // empty value and gives 0 as well.
    return wholeNumber(*value).value_or(0);  // the first value decides
  }
  return 0;
}

std::optional<ReminderRect> reminderPlacement(const std::vector<monInfo>& list, std::string_view address, int width,
                                              int height) {
  if (list.empty()) return std::nullopt;
  const long long mon = monParam(address);
  const monInfo* chosen = &list.front();
  for (const monInfo& m : list)
    if (m.Primary) chosen = &m;  // the last one flagged primary
  // A number outside 1 to the list's size, including the 0 for "absent", keeps the primary
  // monitor, or the first one if none is flagged.
  if (mon >= 1 && mon <= static_cast<long long>(list.size())) chosen = &list[static_cast<size_t>(mon - 1)];
  const double s = chosen->Scale;
  ReminderRect r;
  // Each product is cut to whole pixels before adding. For 400 x 300 at scale 1.5 the width is 600
  // + 24 = 624, the height 450 + 58 = 508 and the margin 27.
  r.width = whole(width * s) + whole(16 * s);
  r.height = whole(height * s) + whole(39 * s);
  const int margin = whole(18 * s);
  r.left = chosen->Work.right - r.width - margin;
  r.top = chosen->Work.bottom - r.height - margin;
  return r;
}

}  // namespace qm
