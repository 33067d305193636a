#include "dictation/params.h"

#include <charconv>
#include <cmath>

namespace qm {

namespace {

// A decimal integer with an optional sign, nothing else (no blanks); nullopt
// when it is not one or does not fit.
template <class T>
std::optional<T> parseInteger(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int64_t vozPausa(const std::optional<std::string>& value) {
  std::optional<int64_t> v = value ? parseInteger<int64_t>(*value) : std::nullopt;
  if (!v || *v == 0) return 800;
  return *v;
}

int vozPausaFrames(int64_t pausaMs) {
  int64_t ms = pausaMs < 300 ? 300 : pausaMs;
  // A pause longer than any speech still ends: at most about 497 days of frames.
  if (ms / 20 > INT32_MAX) return INT32_MAX;
  return static_cast<int>(ms / 20);
}

bool vozAoVivo(const std::optional<std::string>& value) { return !(value && *value == "0"); }

uint64_t vozGeracao(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() == '-') return 0;
  return parseInteger<uint64_t>(*value).value_or(0);
}

double vozNivel(double level) { return std::round(level * 100) / 100; }

}  // namespace qm
