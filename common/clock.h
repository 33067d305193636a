#pragma once
#include <cstdint>

namespace qm {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime localNow();
// Milliseconds since the Unix epoch.
std::int64_t unixMillis();

}  // namespace qm
