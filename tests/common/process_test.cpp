// Child processes: command lines read back as written, pipes both ways,
// exit codes, time limits, kills, stderr collection and the current folder.
// The child is tests' childtool, built for the tree the test runs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

std::string tool() {
  std::string p = QM_CHILDTOOL;
#ifdef _WIN32
  // The build hands over a Unix path; under Wine it lies on drive Z:.
  if (!p.empty() && p[0] == '/') {
    for (char& c : p)
      if (c == '/') c = '\\';
    p = "Z:" + p;
  }
#endif
  return p;
}

std::shared_ptr<ChildProcess> start(ProcSpec spec) {
  spec.exe = spec.exe.empty() ? tool() : spec.exe;
  auto p = startProcess(spec);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  return p ? *p : nullptr;
}

std::string readAll(ChildProcess& p) {
  std::string s;
  char buf[65536];
  for (size_t n; (n = p.read(buf, sizeof buf)) > 0;) s.append(buf, n);
  return s;
}

TEST(ProcessTest, QuotingFollowsTheCommandLineReader) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                       // no blank: backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},           // before the closing quote they double
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},               // two backslashes and a quote: five and the quote
      {"\\\\srv\\share x", "\"\\\\srv\\share x\""},  // leading backslashes not before a quote stay
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(commandLine("C:\\Program Files\\x.exe", {"-i", "a b"}), "\"C:\\Program Files\\x.exe\" -i \"a b\"");
  EXPECT_EQ(commandLine("C:\\x.exe", {}), "C:\\x.exe");
}

TEST(ProcessTest, TheChildGetsEveryArgumentBack) {
  std::vector<std::string> args = {"plain", "", "a b", "tab\there", "say \"hi\"", "C:\\my dir\\", "a\\\\\"b",
                                   "\\\\srv\\share x", "ação ç", "trailing\\\\", "\"", "x\\\"y"};
  ProcSpec spec;
  spec.args = {"args"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.out = ProcStream::pipe;
  auto p = start(spec);
  ASSERT_TRUE(p);
  std::string want;
  for (const auto& a : args) want += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(readAll(*p), want);
  EXPECT_EQ(p->wait(10s), 0);
}

TEST(ProcessTest, InputAndOutputPipesCarryAMegabyteBothWays) {
  ProcSpec spec;
  spec.args = {"echo"};
  spec.in = ProcStream::pipe;
  spec.out = ProcStream::pipe;
  auto p = start(spec);
  ASSERT_TRUE(p);
  std::string data;
  for (size_t i = 0; i < (1u << 20) + 1; ++i) data.push_back(static_cast<char>(i * 131 % 251));
  std::string got;
  std::thread reader([&] { got = readAll(*p); });
  EXPECT_TRUE(p->write(data));
  p->closeInput();
  p->closeInput();  // twice is harmless
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(p->wait(10s), 0);
  EXPECT_FALSE(p->write("late")) << "writing after closing must fail, not crash";
}

TEST(ProcessTest, StreamsNotAskedForAreTheNullDevice) {
  ProcSpec spec;
  spec.args = {"countin"};
  spec.out = ProcStream::pipe;
  auto p = start(spec);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll(*p), "0\n");
  EXPECT_EQ(p->wait(10s), 0);
}

TEST(ProcessTest, ExitCodesWaitLimitsAndKills) {
  ProcSpec exit7;
  exit7.args = {"exit", "7"};
  auto p = start(exit7);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(10s), 7);
  EXPECT_EQ(p->wait(0ms), 7) << "the code stays once seen";
  p->kill();  // after the end: harmless
  EXPECT_EQ(p->wait(0ms), 7);

  ProcSpec hang;
  hang.args = {"hang"};
  auto h = start(hang);
  ASSERT_TRUE(h);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h->wait(200ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
  h->kill(9);
  h->kill(4);  // idempotent: the first code stands
  EXPECT_EQ(h->wait(10s), 9);
}

// Timed supervision (the recorder's hour and kill, the worker's end) counts
// on a wait that runs out no earlier than its limit, on the steady clock that
// the rest of the program measures with.
TEST(ProcessTest, AWaitThatRunsOutNeverEndsBeforeItsLimit) {
  ProcSpec hang;
  hang.args = {"hang"};
  auto h = start(hang);
  ASSERT_TRUE(h);
  for (auto limit : {1ms, 2ms, 7ms, 10ms, 15ms, 16ms, 17ms, 31ms, 33ms, 50ms, 101ms, 250ms}) {
    for (int i = 0; i < 4; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(h->wait(limit), std::nullopt);
      auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_GE(took, limit) << limit.count() << " ms, try " << i;
    }
  }
  h->kill();
  EXPECT_EQ(h->wait(10s), 1);
}

TEST(ProcessTest, StderrIsCollectedAndKeepsItsLastPart) {
  ProcSpec small;
  small.args = {"stderr", "20000"};
  small.err = ProcStream::collect;
  auto p = start(small);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(10s), 3);
  std::string want;
  for (int i = 0; i < 20000; ++i) want.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(p->collected(), want);

  ProcSpec big = small;
  big.args = {"stderr", "300000"};
  auto q = start(big);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->wait(10s), 3);
  std::string all;
  for (int i = 0; i < 300000; ++i) all.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(q->collected(), all.substr(all.size() - 64 * 1024));
}

TEST(ProcessTest, TheCurrentFolderIsTheOneGiven) {
  auto dir = std::filesystem::temp_directory_path() / std::filesystem::path(u8"qm proc ção");
  std::filesystem::create_directories(dir);
  ProcSpec spec;
  spec.args = {"cwd"};
  spec.out = ProcStream::pipe;
  spec.dir = reinterpret_cast<const char*>(dir.u8string().c_str());
  auto p = start(spec);
  ASSERT_TRUE(p);
  std::string got = readAll(*p);
  EXPECT_EQ(p->wait(10s), 0);
  std::string want = spec.dir;
  while (!got.empty() && (got.back() == '\n' || got.back() == '\\' || got.back() == '/')) got.pop_back();
  while (!want.empty() && (want.back() == '\\' || want.back() == '/')) want.pop_back();
  EXPECT_EQ(std::filesystem::path(std::u8string(got.begin(), got.end())),
            std::filesystem::path(std::u8string(want.begin(), want.end())));
  std::filesystem::remove_all(dir);
}

TEST(ProcessTest, AMissingProgramIsAnError) {
  ProcSpec spec;
  spec.exe = (std::filesystem::temp_directory_path() / "qm-no-such-program.exe").string();
  auto p = startProcess(spec);
  ASSERT_FALSE(p.has_value());
  EXPECT_FALSE(p.error().empty());
}

}  // namespace
}  // namespace qm
