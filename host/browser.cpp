/*
 * Finds an Edge or Chrome executable, builds its app-mode command line, and decides how long to
 * wait for pages after the browser process has gone. browserCandidates yields the paths
 * findBrowser tests, and winCommandLine passes each piece through quoteWinArg. Environment, file
 * test and clock come in as functions, so no state is kept here.
 */
#include "host/browser.h"

#include "common/fs.h"
#include "host/startup.h"

namespace qm {

std::vector<std::string> browserCandidates(const std::function<std::string(const char*)>& getenv) {
  struct Candidate {
    const char* var;
    const char* rest;
  };
  // Order is preference: findBrowser takes the first path that exists, so Edge in any of its three
  // places wins over Chrome.
  static const Candidate table[] = {
      {"ProgramFiles(x86)", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"LOCALAPPDATA", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Google\\Chrome\\Application\\chrome.exe"},
      {"ProgramFiles(x86)", "Google\\Chrome\\Application\\chrome.exe"},
      {"LOCALAPPDATA", "Google\\Chrome\\Application\\chrome.exe"},
  };
  std::vector<std::string> out;
  for (const auto& c : table) {
    std::string base = getenv(c.var);
    if (!isAbsoluteWinPath(base)) continue;  // would resolve against the current folder
    if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
    out.push_back(base + c.rest);
  }
  return out;
}

std::string findBrowser(const std::vector<std::string>& candidates,
                        const std::function<bool(const std::string&)>& exists) {
  for (const auto& c : candidates)
    if (exists(c)) return c;
  return "";
}

std::vector<std::string> browserArgs(const std::string& pageURL, const std::string& dataDir) {
  std::string profile = dataDir;
  if (!profile.empty() && profile.back() != '\\') profile.push_back('\\');
  profile += "Edge";
  return {"--app=" + pageURL,
          "--user-data-dir=" + profile,
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate",
          "--window-size=1440,920"};
}

std::string quoteWinArg(const std::string& arg) {
  // An empty argument is quoted too; bare, it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');  // escape the run and the quote
    else out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');  // a run before the closing quote is doubled
  out.push_back('"');
  return out;
}

std::string winCommandLine(const std::string& exe, const std::vector<std::string>& args) {
  std::string line = quoteWinArg(exe);
  for (const auto& a : args) {
    line.push_back(' ');
    line += quoteWinArg(a);
  }
  return line;
}

void watchPages(const WatchClock& clock) {
  for (int i = 0; i < 60; ++i) {
    if (clock.sseClients() != 0) break;
    clock.sleepOneSecond();
  }
  int zeros = 0;
  while (zeros < 8) {
    int n = clock.sseClients();
    clock.sleepOneSecond();
    // One reading with a client restarts the count, so a page that reloads in between does not end
    // the wait.
    zeros = (n == 0) ? zeros + 1 : 0;
  }
}

}  // namespace qm
