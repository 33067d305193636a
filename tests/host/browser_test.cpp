#include "host/browser.h"

#include <gtest/gtest.h>

#include <map>

namespace qm {

TEST(Browser, CandidatesInOrderSkippingUnusableVariables) {
  std::map<std::string, std::string> env{
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"}, {"ProgramFiles", "C:\\Program Files\\"}, {"LOCALAPPDATA", ""}};
  auto get = [&](const char* k) { return env.count(k) ? env[k] : std::string(); };
  EXPECT_EQ(browserCandidates(get),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"}));
  env["LOCALAPPDATA"] = "relativo\\Local";  // would resolve against the current folder
  EXPECT_EQ(browserCandidates(get).size(), 4u);
  env["LOCALAPPDATA"] = "C:\\U\\Local";
  EXPECT_EQ(browserCandidates(get)[2], "C:\\U\\Local\\Microsoft\\Edge\\Application\\msedge.exe");
  // Edge wins over Chrome when both exist.
  auto all = browserCandidates(get);
  EXPECT_EQ(findBrowser(all, [](const std::string& p) { return true; }), all[0]);
  EXPECT_EQ(findBrowser(all, [](const std::string& p) { return p.ends_with("chrome.exe"); }), all[3]);
  EXPECT_EQ(findBrowser(all, [](const std::string&) { return false; }), "");
}

TEST(Browser, SixArguments) {
  auto args = browserArgs("http://127.0.0.1:47821/Quillmark.html?t=ab", "C:\\Users\\zé\\AppData\\Local\\Quillmark");
  EXPECT_EQ(args, (std::vector<std::string>{"--app=http://127.0.0.1:47821/Quillmark.html?t=ab",
                                            "--user-data-dir=C:\\Users\\zé\\AppData\\Local\\Quillmark\\Edge",
                                            "--no-first-run", "--no-default-browser-check",
                                            "--disable-features=Translate", "--window-size=1440,920"}));
}

TEST(Browser, WindowsArgumentQuoting) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"--no-first-run", "--no-first-run"},
      {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
      {"--user-data-dir=C:\\A B\\", "\"--user-data-dir=C:\\A B\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWinArg(c.in), c.out) << c.in;
}

// The watcher's timeline, in fake seconds.
int watchSeconds(std::function<int(int)> clientsAt) {
  int now = 0;
  watchPages({[&] { return clientsAt(now); }, [&] { ++now; }});
  return now;
}

TEST(Browser, WatcherTimeline) {
  // No page ever: 60 readings, then 8 more.
  EXPECT_EQ(watchSeconds([](int) { return 0; }), 68);
  // A page connected from the start and gone at 30 s: about 8 s later.
  EXPECT_EQ(watchSeconds([](int t) { return t < 30 ? 1 : 0; }), 38);
  // A reload: gone for 3 s at 10 s, back until 20 s.
  EXPECT_EQ(watchSeconds([](int t) { return (t >= 10 && t < 13) || t >= 20 ? 0 : 1; }), 28);
  // The page arrives at 5 s and leaves at 12 s.
  EXPECT_EQ(watchSeconds([](int t) { return t >= 5 && t < 12 ? 1 : 0; }), 20);
}

}  // namespace qm
