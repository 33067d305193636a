#pragma once
// The test's side of the test loader library (tests/fakes/fakewebview2.cpp):
// putting it where the program looks for the loader, and the three files
// beside it through which the test sets it up (<dll>.cfg), reads what the
// program called (<dll>.calls) and raises view events (<dll>.cmd).
// Tests that include it define QM_FAKES_DIR, the build's folder of fakes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/fs.h"

namespace qm::test {

// A path of the Linux side as the test program under Wine sees it (drive Z:).
inline std::string winPath(std::string unix) {
  for (char& c : unix)
    if (c == '/') c = '\\';
  return "Z:" + unix;
}

// Copies the fake library of the build's fakes folder to loader; an existing
// file at loader stays when keep is set.
inline void installFakeLoader(const std::string& loader, const std::string& fake = "fakewebview2.dll",
                              bool keep = false) {
  auto dll = fs::readFile(winPath(QM_FAKES_DIR "/") + fake);
  ASSERT_TRUE(dll) << dll.error();
  if (!keep || !fs::exists(loader)) {
    ASSERT_TRUE(fs::writeFile(loader, *dll));
  }
}

// The configuration the next environment creation reads; the calls and
// commands of a previous run go.
inline void configureFakeLoader(const std::string& loader, const std::string& cfg) {
  ASSERT_TRUE(fs::writeFile(loader + ".cfg", cfg));
  (void)fs::remove(loader + ".calls");
  (void)fs::remove(loader + ".cmd");
}

// The recorded calls in order, only those of that name (all when empty) and
// of that view (all when negative). A line still being written is left out.
inline std::vector<nlohmann::json> loaderCalls(const std::string& loader, const std::string& name = "",
                                               int view = -1) {
  std::vector<nlohmann::json> out;
  auto text = fs::readFile(loader + ".calls");
  if (!text) return out;
  size_t p = 0;
  for (size_t e; (e = text->find('\n', p)) != std::string::npos; p = e + 1) {
    auto c = nlohmann::json::parse(text->substr(p, e - p));
    if (!name.empty() && c["call"] != name) continue;
    if (view >= 0 && c.value("view", -1) != view) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// Appends commands (lines separated by line feeds, without the last one) in
// one write, so that the library, which polls the file, sees them together.
inline void commandLoader(const std::string& loader, const std::string& lines) {
  ASSERT_TRUE(fs::appendFile(loader + ".cmd", lines + "\n"));
}

}  // namespace qm::test
