#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/random.h"

namespace qm {

TEST(Log, LineFormatAndWholeLinesUnderConcurrency) {
  std::string dir = ::testing::TempDir();
  // Its own name: test runs of other trees share the temporary folder.
  std::string path = fs::join(dir, "qm-log-test-" + randomHex(4) + ".log");
  ASSERT_TRUE(logOpen(path));
  logln("Quillmark", "2.3.0", "root=", "C:\\Caderno", 42, true);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logln("linha", t, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& t : ts) t.join();
  auto text = fs::readFile(path);
  ASSERT_TRUE(text);
  std::regex first(R"(^\d\d:\d\d:\d\d Quillmark 2\.3\.0 root= C:\\Caderno 42 true\n)");
  EXPECT_TRUE(std::regex_search(*text, first)) << text->substr(0, 80);
  // Every other line is whole: time, "linha", the thread, 100 letters of that thread.
  size_t lines = 0;
  size_t pos = text->find('\n') + 1;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    std::string line = text->substr(pos, end - pos);
    ASSERT_EQ(line.size(), 8 + 6 + 2 + 1 + 100) << line;
    char letter = static_cast<char>('a' + (line[15] - '0'));
    EXPECT_EQ(line.substr(17), std::string(100, letter));
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
  EXPECT_TRUE(logOpen(path));  // reopening truncates
  EXPECT_EQ(fs::readFile(path).value_or("x"), "");
}

}  // namespace qm
