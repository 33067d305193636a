#pragma once
// The browser app-mode fallback without Win32: where the browser is looked
// for, its command line, and when the program may end.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qm {

// The six candidate paths, in order, from the environment; a candidate whose
// variable is empty or not an absolute path is left out.
std::vector<std::string> browserCandidates(const std::function<std::string(const char*)>& getenv);
// The first candidate that exists, or "".
std::string findBrowser(const std::vector<std::string>& candidates, const std::function<bool(const std::string&)>& exists);
// The six arguments: --app, --user-data-dir, and the four fixed switches.
std::vector<std::string> browserArgs(const std::string& pageURL, const std::string& dataDir);
// One argument quoted for a Windows command line (the rules CommandLineToArgvW
// and the C runtime parse back into the same text).
std::string quoteWinArg(const std::string& arg);
// exe and args as one Windows command line.
std::string winCommandLine(const std::string& exe, const std::vector<std::string>& args);

struct WatchClock {
  std::function<int()> sseClients;
  std::function<void()> sleepOneSecond;
};
// After the browser process has ended: wait up to 60 readings for a page,
// then return once 8 consecutive readings (1 s apart) found none.
void watchPages(const WatchClock& clock);

}  // namespace qm
