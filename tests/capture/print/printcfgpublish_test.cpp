// The print configuration's record is published whole: readers (the mouse
// hook among them) never wait for a writer, even one stalled inside its file
// write; writers of the file take turns in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/random.h"
#include "tests/capture/print/stalledcfgwrite.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What tells the records of a case apart.
std::string sig(const printConfig& c) {
  std::string s = c.enabled ? "on" : "off";
  s += c.askTag ? " ask" : " noask";
  if (c.recent)
    for (const std::string& r : *c.recent) s += " " + r;
  return s;
}

class PrintCfgPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "cfgpub-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
    app().programDir = root;
  }
  std::string root;
};

// A writer stalls inside its file write; meanwhile a reader on another thread
// takes the record many times. Every read returns while the write is still
// stalled, and gives the record from before the change or the one after it.
TEST_F(PrintCfgPublish, ReadersNeverWaitForAStalledWrite) {
  struct Case {
    const char* name;
    const char* file;                // the file before
    std::function<void()> write;     // on a thread of its own
    std::vector<std::string> seen;   // what a read may give while the write is stalled
    std::string after;               // the record once the write is done
    std::string fileRecent;          // "recent" in the file afterwards
    bool switchAsk = false;          // the reader also flips the bubble menu's switch
  } cases[] = {
      {"recent tag rewrite", R"({"enabled":true,"recent":["a"]})", [] { rememberRecentTag("b"); },
       {"on ask a", "on ask b a"}, "on ask b a", R"(["b","a"])"},
      {"page write, then the load", R"({"recent":["a"]})",
       [] {
         EXPECT_TRUE(writePrintConfigFile(R"({"enabled":true,"recent":["p"]})"));
         loadPrintConfig();
       },
       {"off ask a"}, "on ask p", R"(["p"])"},
      {"recent tag rewrite beside the bubble menu's switch", R"({"enabled":true,"recent":["a"]})",
       [] { rememberRecentTag("b"); }, {"on ask a", "on ask b a", "on noask b a"}, "on noask b a", R"(["b","a"])",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::writeFile(printConfigPath(), c.file));
    loadPrintConfig();
    test::StalledCfgWrite stall(30s);
    std::thread writer(c.write);
    ASSERT_TRUE(stall.entered(1, 30s));

    struct Seen {
      std::vector<std::string> unexpected;
      Clock::duration slowest{};
      int calls = 0;
      bool switched = false;
    };
    std::packaged_task<Seen()> reads([&] {
      Seen s;
      auto check = [&](const printConfig& cfg) {
        if (std::find(c.seen.begin(), c.seen.end(), sig(cfg)) == c.seen.end()) s.unexpected.push_back(sig(cfg));
      };
      for (int i = 0; i < 500; ++i) {
        auto t0 = Clock::now();
        if (i % 2) {
          check(*printCfgSnapshot());
        } else {
          check(getPrintCfg());
        }
        s.slowest = std::max(s.slowest, Clock::now() - t0);
        ++s.calls;
      }
      if (c.switchAsk) {
        setAskTag(false);
        s.switched = !getPrintCfg().askTag;
      }
      return s;
    });
    std::future<Seen> done = reads.get_future();
    std::thread reader(std::move(reads));
    // Far more than 500 copies of a small record take on any machine: a
    // reader still busy by then is waiting for the writer.
    bool returned = done.wait_for(20s) == std::future_status::ready;
    bool stillStalled = stall.inside();
    stall.release();
    reader.join();
    writer.join();
    ASSERT_TRUE(returned) << "a read waited for the stalled write";
    EXPECT_TRUE(stillStalled) << "the reads returned only after the write";
    Seen s = done.get();
    EXPECT_EQ(s.calls, 500);
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    if (c.switchAsk) {
      EXPECT_TRUE(s.switched);
    }
    std::printf("[ %s ] slowest read while the write was stalled: %lld us\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(s.slowest).count()));

    EXPECT_EQ(sig(getPrintCfg()), c.after);
    auto doc = jsonParse(fs::readFile(printConfigPath()).value_or(""));
    ASSERT_TRUE(doc && doc->is_object());
    EXPECT_EQ((*doc)["recent"].dump(), c.fileRecent);
  }
}

// Two recent-tag writes at once: the second waits for the first to finish its
// file write and then writes after it, so the file ends with the newest list.
TEST_F(PrintCfgPublish, FileWritersTakeTurnsInOrder) {
  ASSERT_TRUE(fs::writeFile(printConfigPath(), R"({"recent":["a"]})"));
  loadPrintConfig();
  test::StalledCfgWrite stall(30s);
  std::thread first([] { rememberRecentTag("b"); });
  ASSERT_TRUE(stall.entered(1, 30s));
  std::thread second([] { rememberRecentTag("c"); });
  // The second has not reached the file while the first is stalled in it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stall.writes(), 1);
  stall.release();
  first.join();
  second.join();
  EXPECT_EQ(stall.writes(), 2);
  EXPECT_EQ(*getPrintCfg().recent, (std::vector<std::string>{"c", "b", "a"}));
  auto doc = jsonParse(fs::readFile(printConfigPath()).value_or(""));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["recent"].dump(), R"(["c","b","a"])");
}

// The load (on the main thread, where the mouse hook runs) reads the file
// without waiting for a writer stalled inside its write; the writer's newer
// list is in the record once its write is done.
TEST_F(PrintCfgPublish, TheLoadNeverWaitsForAStalledWrite) {
  ASSERT_TRUE(fs::writeFile(printConfigPath(), R"({"enabled":true,"recent":["a"]})"));
  loadPrintConfig();
  test::StalledCfgWrite stall(30s);
  std::thread writer([] { rememberRecentTag("b"); });
  ASSERT_TRUE(stall.entered(1, 30s));
  auto load = std::async(std::launch::async, [] { loadPrintConfig(); });
  bool returned = load.wait_for(20s) == std::future_status::ready;
  bool stillStalled = stall.inside();
  stall.release();
  writer.join();
  load.wait();
  ASSERT_TRUE(returned) << "the load waited for the stalled write";
  EXPECT_TRUE(stillStalled) << "the load returned only after the write";
  EXPECT_EQ(sig(getPrintCfg()), "on ask b a");
  auto doc = jsonParse(fs::readFile(printConfigPath()).value_or(""));
  ASSERT_TRUE(doc && doc->is_object());
  EXPECT_EQ((*doc)["recent"].dump(), R"(["b","a"])");
}

// A load reads the file, then stalls before it publishes what it read;
// meanwhile a newer record is published. What the load read never replaces
// that record: it reads the file again.
TEST_F(PrintCfgPublish, AnOlderReadNeverReplacesANewerRecord) {
  struct Case {
    const char* name;
    const char* file;               // the file before
    std::function<void()> meanwhile;  // while the load is stalled
    std::string after;              // the record once the load is done
  } cases[] = {
      {"recent tag rewrite", R"({"enabled":true,"recent":["a"]})", [] { rememberRecentTag("b"); }, "on ask b a"},
      {"page write and its own load", R"({"recent":["a"]})",
       [] {
         EXPECT_TRUE(writePrintConfigFile(R"({"enabled":true,"recent":["p"]})"));
         loadPrintConfig();
       },
       "on ask p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::writeFile(printConfigPath(), c.file));
    loadPrintConfig();
    test::StalledCfgRead stall(30s);
    std::thread load([] { loadPrintConfig(); });
    ASSERT_TRUE(stall.entered(1, 30s));
    c.meanwhile();
    EXPECT_EQ(sig(getPrintCfg()), c.after);
    EXPECT_TRUE(stall.inside()) << "the load was still stalled";
    stall.release();
    load.join();
    EXPECT_EQ(sig(getPrintCfg()), c.after);
  }
}

// A file that is there but cannot be read (held by another program; here a
// folder of that name) leaves the current record as it is; a file that is not
// there gives the defaults.
TEST_F(PrintCfgPublish, AnUnreadableFileKeepsTheRecord) {
  ASSERT_TRUE(fs::writeFile(printConfigPath(), R"({"enabled":true,"askTag":false,"recent":["a"]})"));
  loadPrintConfig();
  ASSERT_EQ(sig(getPrintCfg()), "on noask a");
  ASSERT_TRUE(fs::remove(printConfigPath()));
  ASSERT_TRUE(fs::makeDirs(printConfigPath()));
  loadPrintConfig();
  EXPECT_EQ(sig(getPrintCfg()), "on noask a");
  ASSERT_TRUE(fs::removeEntry(printConfigPath()));
  loadPrintConfig();
  EXPECT_EQ(sig(getPrintCfg()), sig(printConfigDefaults()));
}

}  // namespace
}  // namespace qm
