#pragma once
// The run's log: one line per call, "HH:MM:SS op1 op2 ...". Lines of
// concurrent callers never mix: each is formatted first and written in one
// write under the log lock. Never log the API token, the page address's query
// or dictated text.
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qm {

// Opens (creating or truncating) the log file; false when it cannot be opened.
// Until a file is open, logln writes nothing.
bool logOpen(const std::string& path);
bool logIsOpen();
// Writes one finished line (with its line feed) to the log.
void logWrite(const std::string& line);
// Tests can watch what is logged; the hook sees every line, file or not.
void logSetHook(std::function<void(const std::string&)> hook);
// "HH:MM:SS" of the local time.
std::string logTimeOfDay();

namespace logdetail {
inline void put(std::string& s, std::string_view v) { s.append(v); }
inline void put(std::string& s, const char* v) { s.append(v ? v : ""); }
inline void put(std::string& s, const std::string& v) { s.append(v); }
inline void put(std::string& s, bool v) { s.append(v ? "true" : "false"); }
inline void put(std::string& s, char v) { s.push_back(v); }
template <std::integral T>
void put(std::string& s, T v) { s.append(std::to_string(v)); }
void put(std::string& s, double v);
bool active();
}  // namespace logdetail

template <class... A>
void logln(const A&... a) {
  if (!logdetail::active()) return;
  std::string line = logTimeOfDay();
  ((line.push_back(' '), logdetail::put(line, a)), ...);
  line.push_back('\n');
  logWrite(line);
}

}  // namespace qm
