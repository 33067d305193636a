/*
 * Reads the time as local calendar fields from Windows, or as milliseconds since the Unix epoch
 * from system_clock.
 */
#include <windows.h>

#include <chrono>

#include "common/clock.h"

namespace qm {

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::int64_t unixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qm
