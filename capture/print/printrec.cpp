/*
 * Turns a print record into the JSON text the queue stores as a line, and makes the ids that
 * records carry. An id joins a prefix, the Unix milliseconds and three digits, so two prints of
 * the same millisecond differ unless they draw the same number.
 */
#include "capture/print/printrec.h"

#include <cmath>
#include <cstdio>

#include "common/clock.h"
#include "common/json.h"
#include "common/random.h"

namespace qm {

namespace {

// Whole numbers are written without a fraction, as the page's own encoder does.
JsonOrdered number(double v) {
  // 12.0 becomes 12 while 12.5 stays a double. The limit lies just under 2^53, where doubles still
  // hold every whole number exactly, and keeps the cast in range.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

}  // namespace

std::string printRecJson(const printRec& r) {
  // Keys come out in the order they are set here, so moving an assignment changes the stored text.
  JsonOrdered o = JsonOrdered::object();
  o["id"] = r.id;
  o["file"] = r.file;
  o["tag"] = r.tag;
  o["label"] = r.label;
  o["group"] = r.group;
  o["ts"] = r.ts;
  o["w"] = r.w;
  o["h"] = r.h;
  o["title"] = r.title;
  o["proc"] = r.proc;
  o["mode"] = r.mode;
  if (r.dur != 0) o["dur"] = number(r.dur);
  if (r.size != 0) o["size"] = r.size;
  if (!r.shape.empty()) o["shape"] = r.shape;
  if (r.draw) o["draw"] = true;
  if (!r.wins.empty()) {
    JsonOrdered wins = JsonOrdered::array();
    for (const winShare& w : r.wins) {
      JsonOrdered e = JsonOrdered::object();
      e["t"] = w.t;
      if (!w.p.empty()) e["p"] = w.p;
      e["s"] = number(w.s);
      e["r"] = {w.r[0], w.r[1], w.r[2], w.r[3]};
      wins.push_back(std::move(e));
    }
    o["wins"] = std::move(wins);
  }
  return jsonText(o);
}

std::string printId(std::string_view prefix, std::int64_t unixMs, int n) {
  char digits[48];
  std::snprintf(digits, sizeof digits, "%lld%03d", static_cast<long long>(unixMs), n);
  return std::string(prefix) + digits;
}

int random1000() {
  std::string b = randomBytes(4);
  std::uint32_t v = 0;
  // Unsigned bytes keep values above 127 from spreading sign bits over the earlier ones.
  for (unsigned char c : b) v = (v << 8) | c;
  return static_cast<int>(v % 1000);  // the bias of 2^32 mod 1000 is far below notice
}

std::string newPrintId(std::string_view prefix) { return printId(prefix, unixMillis(), random1000()); }

}  // namespace qm
