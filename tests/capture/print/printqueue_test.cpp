/*
 * Checks the queue of prints, a text file with one JSON record per line. The text tests run
 * pendingRecords() and queueWithout() on plain strings; the file tests run queuePrint(),
 * readPending() and ackPrints() on the file at queuePath(). A queued print is appended as a line,
 * announced as a "print" event and, if tagged, added to the recent list of the print
 * configuration. An ack later takes the given ids out of the file. The fixture sets the program
 * folder before it loads the configuration, because both files lie under it.
 */
#include "capture/print/printqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "tests/common/eventrecorder.h"

namespace qm {
namespace {

// Ends each record with "|", so one string shows the count, the order and the key order of the
// records.
std::string texts(const std::vector<JsonOrdered>& v) {
  std::string s;
  for (const auto& j : v) s += jsonText(j) + "|";
  return s;
}

// Broken and blank lines are skipped, and spaces and \r around a line are trimmed. Valid JSON that
// is not an object, such as [1] or "s", is kept.
TEST(PrintQueueText, PendingKeepsValidLinesInOrder) {
  EXPECT_EQ(texts(pendingRecords("")), "");
  EXPECT_EQ(texts(pendingRecords(
                "{\"id\":\"a\",\"file\":\"x\"}\n{broken\n\n  \r\n {\"id\":\"b\"} \r\n[1]\n\"s\"\n{\"id\":\"c\"}")),
            R"({"id":"a","file":"x"}|{"id":"b"}|[1]|"s"|{"id":"c"}|)");
  // Stored key order survives.
  EXPECT_EQ(texts(pendingRecords(R"({"z":1,"a":2})")), R"({"z":1,"a":2}|)");
}

// Unlike reading, an ack keeps lines that are not JSON. A record goes only if it is an object
// whose exact key "id" holds a given text: the id "7" does not match the number 7, and "ID" does
// not count.
TEST(PrintQueueText, AckDropsOnlyRecordsWithAGivenTextId) {
  const std::string q = "{\"id\":\"a\"}\r\n\n  {\"id\":\"b\"}  \nnot json\n{\"id\":7}\n[\"a\"]\n{\"ID\":\"a\"}\n{\"id\":\"c\"}";
  // Even with no ids the text is tidied: blank lines go, the rest are trimmed, and each line ends
  // in a single \n.
  EXPECT_EQ(queueWithout(q, {}),
            "{\"id\":\"a\"}\n{\"id\":\"b\"}\nnot json\n{\"id\":7}\n[\"a\"]\n{\"ID\":\"a\"}\n{\"id\":\"c\"}\n");
  EXPECT_EQ(queueWithout(q, {"a", "c", "7"}), "{\"id\":\"b\"}\nnot json\n{\"id\":7}\n[\"a\"]\n{\"ID\":\"a\"}\n");
  EXPECT_EQ(queueWithout("{\"id\":\"a\"}\n{\"id\":\"b\"}\n", {"a", "b"}), "");
}

// A line nested past the JSON limit, as a page could write it into the queue.
std::string deepLine(int depth) { return "{\"id\":\"a\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// The object around the brackets counts as one level. kJsonMaxDepth brackets are therefore one
// level too many, while kJsonMaxDepth - 1 just fit.
TEST(PrintQueueText, LineNestedTooDeepCountsAsNotJson) {
  for (int depth : {kJsonMaxDepth, 20000}) {
    const std::string q = "{\"id\":\"a\"}\n" + deepLine(depth) + "\n{\"id\":\"b\"}\n";
    EXPECT_EQ(texts(pendingRecords(q)), R"({"id":"a"}|{"id":"b"}|)") << depth;
    // The deep line stays although its text has the id "a", because a line that does not parse has
    // no id to match.
    EXPECT_EQ(queueWithout(q, {"a"}), deepLine(depth) + "\n{\"id\":\"b\"}\n") << depth;
  }
  const std::string fits = deepLine(kJsonMaxDepth - 1);
  EXPECT_EQ(pendingRecords(fits).size(), 1u);
  EXPECT_EQ(queueWithout(fits + "\n", {"a"}), "");
}

class PrintQueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(),
                    "fila-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(root));
    app().programDir = root;
    // No configuration file exists in the new folder, so this puts back the defaults and clears
    // recent tags left by an earlier test.
    loadPrintConfig();
    notified = std::make_unique<test::EventRecorder>();
  }
  void TearDown() override {
    notified.reset();
    logSetHook(nullptr);
  }
  // Held by pointer so that recording starts in SetUp and ends in TearDown.
  std::unique_ptr<test::EventRecorder> notified;
  // An empty tag makes an untagged record, which leaves the recent list alone.
  static printRec rec(std::string id, std::string tag = "") {
    printRec r;
    r.id = std::move(id);
    r.tag = std::move(tag);
    r.mode = "janela";
    return r;
  }
  std::string root;
};

TEST_F(PrintQueueFile, QueueCreatesTheDataFolderAppendsAndAnnounces) {
  ASSERT_FALSE(fs::exists(fs::join(root, "data")));
  ASSERT_TRUE(queuePrint(rec("pr1", "t1")));
  ASSERT_TRUE(queuePrint(rec("pr2")));
  auto text = fs::readFile(queuePath());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, printRecJson(rec("pr1", "t1")) + "\n" + printRecJson(rec("pr2")) + "\n");
  EXPECT_EQ(notified->names(), (std::vector<std::string>{"print", "print"}));
  ASSERT_TRUE(getPrintCfg().recent);
  EXPECT_EQ(*getPrintCfg().recent, std::vector<std::string>{"t1"}) << "only tagged records touch recent";
}

// A failed append is returned and logged once, yet the event still goes out and the tag is still
// remembered.
TEST_F(PrintQueueFile, UnwritableQueueIsLoggedAndStillAnnounced) {
  std::vector<std::string> lines;
  logSetHook([&](const std::string& l) { lines.push_back(l); });
  // A folder where the queue file should be.
  ASSERT_TRUE(fs::makeDirs(queuePath()));
  Status s = queuePrint(rec("pr1", "t9"));
  (void)fs::remove(queuePath());
  EXPECT_FALSE(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" print save: fila: "), std::string::npos) << lines[0];
  EXPECT_EQ(notified->names(), std::vector<std::string>{"print"});
  EXPECT_EQ(getPrintCfg().recent->front(), "t9");
}

// Eight threads queue 25 records each, which makes 200 lines.
TEST_F(PrintQueueFile, ConcurrentWritersNeverMixLines) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        printRec r = rec("pr" + std::to_string(t) + "-" + std::to_string(i));
        // The long title gives mixed writes more room to show: a line broken by another would not
        // parse, and fewer than 200 records would come back.
        r.title = std::string(300, static_cast<char>('a' + t));
        (void)queuePrint(r);
      }
    });
  for (auto& t : ts) t.join();
  auto text = fs::readFile(queuePath());
  ASSERT_TRUE(text);
  auto recs = pendingRecords(*text);
  EXPECT_EQ(recs.size(), 200u);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 200);
}

TEST_F(PrintQueueFile, PendingAndAck) {
  EXPECT_TRUE(readPending().empty()) << "no file";
  EXPECT_TRUE(ackPrints({"x"})) << "no file is no error";
  EXPECT_FALSE(fs::exists(queuePath()));

  ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
  // The broken middle line is skipped by the read below but survives the ack.
  ASSERT_TRUE(fs::writeFile(queuePath(), "{\"id\":\"a\"}\n{oops\n{\"id\":\"b\"}\n"));
  EXPECT_EQ(texts(readPending()), R"({"id":"a"}|{"id":"b"}|)");
  ASSERT_TRUE(ackPrints({"a"}));
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), "{oops\n{\"id\":\"b\"}\n");
  EXPECT_FALSE(fs::exists(queuePath() + ".tmp-ov"));
  // This time every line is acknowledged, so nothing is left to write back.
  ASSERT_TRUE(fs::writeFile(queuePath(), "{\"id\":\"a\"}\n{\"id\":\"b\"}\n"));
  ASSERT_TRUE(ackPrints({"a", "b"}));
  EXPECT_FALSE(fs::exists(queuePath())) << "nothing left: the file goes";
}

// A print configuration nested too deep (the page can write the file) is
// read as bad JSON: the defaults hold, and a tagged print leaves the file be.
TEST_F(PrintQueueFile, TaggedPrintLeavesADeepConfigurationAlone) {
  ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
  // askTag is false here and true in the defaults, so the check after the load shows which of the
  // two was used.
  const std::string deep =
      "{\"askTag\":false,\"recent\":[\"x\"],\"v\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  ASSERT_TRUE(fs::writeFile(printConfigPath(), deep));
  loadPrintConfig();
  EXPECT_TRUE(getPrintCfg().askTag) << "the defaults, not the file";
  EXPECT_FALSE(getPrintCfg().recent);
  ASSERT_TRUE(queuePrint(rec("pr1", "t1")));
  EXPECT_EQ(*getPrintCfg().recent, std::vector<std::string>{"t1"});
  // The tag was remembered in memory, but the file must still match byte for byte.
  EXPECT_EQ(fs::readFile(printConfigPath()).value_or("?"), deep);
}

TEST_F(PrintQueueFile, FailedAckKeepsTheQueue) {
  ASSERT_TRUE(fs::makeDirs(fs::join(root, "data")));
  const std::string q = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n";
  ASSERT_TRUE(fs::writeFile(queuePath(), q));
  // A folder at the temporary name makes the rewrite fail before the queue itself is touched, so
  // no record is lost.
  ASSERT_TRUE(fs::makeDirs(queuePath() + ".tmp-ov"));
  Status s = ackPrints({"a"});
  (void)fs::remove(queuePath() + ".tmp-ov");
  EXPECT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
  EXPECT_EQ(fs::readFile(queuePath()).value_or("?"), q);
}

}  // namespace
}  // namespace qm
