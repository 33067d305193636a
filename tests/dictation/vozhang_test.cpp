// A speech worker that hangs, reading nothing: the exchange ends at its reply
// limit, the worker is never written to again, and ending it never waits for
// a write that is still under way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/random.h"
#include "dictation/vozpool.h"
#include "dictation/vozproc.h"
#include "server/download.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

vozWorker fakeWorker() {
  std::string exe = QM_FAKEVOZ_EXE;
  vozWorker w;
  w.exe = exe;
  w.dir = fs::dirName(exe);
  w.digest = sha256File(exe).value_or("");
  return w;
}

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class VozHang : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::join(::testing::TempDir(), "vozhang-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(dir));
  }
  // The fake worker with a script; it reads nothing for a minute after its
  // start-up code.
  std::shared_ptr<vozProc> deafWorker(vozLimits lim) {
    std::string script = fs::join(dir, "roteiro-" + randomHex(4) + ".txt");
    EXPECT_TRUE(fs::writeFile(script, "deaf 60000\n"));
    auto p = vozProc::start(fakeWorker(), script, lim);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : nullptr;
  }
  // Ends p on a task of its own; false when that has not returned within the
  // limit (well inside the minute the worker reads nothing).
  static bool killWithin(const std::shared_ptr<vozProc>& p, std::chrono::milliseconds limit, Clock::duration& took) {
    auto t0 = Clock::now();
    auto k = std::async(std::launch::async, [p] { p->kill(); });
    bool done = k.wait_for(limit) == std::future_status::ready;
    took = Clock::now() - t0;
    return done;
  }
  std::string dir;
};

// As many samples as the session sends at most: far more than a pipe holds.
const std::vector<float> kBig(320000, 0.1f);

TEST_F(VozHang, TheReplyLimitCoversTheWriteAndTheWorkerIsNeverWrittenToAgain) {
  auto p = deafWorker({20000ms, 5000ms, 2000ms});
  ASSERT_TRUE(p);
  auto t0 = Clock::now();
  auto r = p->transcribe(kBig, "pt", "", false);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "o motor de voz travou (demorou demais)");
  EXPECT_LT(took, 40s) << "the exchange ended while its request still could not be written";
  EXPECT_TRUE(p->broken());
  EXPECT_FALSE(p->ended());

  // The next exchange sends nothing: the earlier write and reply reader may
  // still be on the pipes.
  r = p->transcribe(std::vector<float>(16000, 0.1f), "pt", "", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "o motor de voz parou");

  // A pool does not hand it out again for its model: it ends it and starts
  // another (this one answers).
  int starts = 0;
  std::shared_ptr<vozProc> hung = p;
  const std::string script = hung->model();
  vozPool pool([&](const std::string& m) -> Result<std::shared_ptr<vozProc>> {
    if (++starts == 1) return hung;
    if (!fs::writeFile(m, "reply echo\n")) return fail("roteiro");
    return vozProc::start(fakeWorker(), m, {20000ms, 20000ms, 2000ms});
  });
  ASSERT_EQ(pool.get(script).value_or(nullptr), hung);
  Clock::duration kept{};
  auto fresh = pool.get(script);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->get(), hung.get()) << "a new worker";
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(hung->exitCode(), 1) << "ended by the pool, terminated: it never read its end of input";
  auto echo = (*fresh)->transcribe(std::vector<float>(100, 0.1f), "pt", "", false);
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_NE(echo->find(" live=0 "), std::string::npos);
  EXPECT_TRUE(killWithin(*fresh, 30s, kept));
  EXPECT_EQ((*fresh)->exitCode(), 0);
}

TEST_F(VozHang, EndingAWorkerNeverWaitsForAPendingWrite) {
  struct Case {
    const char* name;
    bool duringExchange;  // ended from another task while the exchange waits
  } cases[] = {{"after its reply ran out of time", false}, {"while its request is being written", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the end can finish the exchange that waits: its limit is long.
    auto p = deafWorker({20000ms, c.duringExchange ? 50000ms : 5000ms, 2000ms});
    ASSERT_TRUE(p);
    auto before = p->used();
    auto t = std::async(std::launch::async, [p] { return p->transcribe(kBig, "pt", "", false); });
    if (c.duringExchange) {
      // The exchange has begun (it notes its use first); its write fills the
      // pipe at once.
      auto until = Clock::now() + 30s;
      while (p->used() == before && Clock::now() < until) std::this_thread::sleep_for(5ms);
      ASSERT_NE(p->used(), before);
    } else {
      ASSERT_EQ(t.wait_for(40s), std::future_status::ready);
    }
    Clock::duration took{};
    bool ended = killWithin(p, 30s, took);
    std::printf("[ %s ] the end took %lld ms\n", c.name, ms(took));
    ASSERT_TRUE(ended) << "the end waited for the pending write";
    EXPECT_LE(took, 2000ms + 3s) << "closed, 2 s for it to end, then terminated";
    EXPECT_EQ(p->exitCode(), 1);
    ASSERT_EQ(t.wait_for(30s), std::future_status::ready) << "the exchange ended with its worker";
    auto r = t.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.duringExchange ? "o motor de voz parou" : "o motor de voz travou (demorou demais)");
  }
}

}  // namespace
}  // namespace qm
