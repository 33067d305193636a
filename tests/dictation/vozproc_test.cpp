// The worker client and pool against the real worker (with the synthetic
// model) and against the fake worker, scripted through its "model" file.
#include "dictation/vozproc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "dictation/cpu.h"
#include "dictation/request.h"
#include "dictation/task.h"
#include "dictation/vozlog.h"
#include "dictation/vozpool.h"
#include "server/download.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The worker builds of this tree, separated by '|'.
std::vector<std::string> realWorkers() {
  std::vector<std::string> out;
  std::stringstream s(QM_QMVOZ_EXES);
  for (std::string w; std::getline(s, w, '|');) out.push_back(w);
  return out;
}

vozWorker workerAt(const std::string& exe) {
  auto d = sha256File(exe);
  return {exe, fs::dirName(exe), d.value_or("")};
}

// Half a second of a quiet tone.
std::vector<float> tone(size_t n = 8000) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = 0.1f * static_cast<float>((i % 40) < 20 ? 1 : -1);
  return s;
}

class VozProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::join(::testing::TempDir(), "vozproc-" + randomHex(4));
    // A folder with a blank and non-ASCII letters, as in real user folders.
    models = fs::join(dir, "Zé Ação");
    ASSERT_TRUE(fs::makeDirs(models));
    vozLogOn();
    logSetHook([this](const std::string& line) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    });
  }
  void TearDown() override { logSetHook(nullptr); }

  std::string tinyModel(const std::string& name) {
    std::string p = fs::join(models, name);
    if (!fs::exists(p)) {
      auto m = fs::readFile(QM_TINY_MODEL);
      EXPECT_TRUE(m) << QM_TINY_MODEL;
      EXPECT_TRUE(fs::writeFile(p, m.value_or("")));
    }
    return p;
  }
  std::string script(const std::string& text) {
    std::string p = fs::join(dir, "roteiro-" + randomHex(4) + ".txt");
    EXPECT_TRUE(fs::writeFile(p, text));
    return p;
  }
  std::vector<std::string> logged(const std::string& part) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  vozWorker fake = workerAt(QM_FAKEVOZ_EXE);
  // Limits that only a worker that hangs reaches: on a slow machine a start,
  // a reply or an end after the input closed may take seconds.
  vozLimits roomy{30s, 30s, 30s};
  std::string dir, models;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(VozProcTest, RealWorkerHandshakeExchangesReuseAndOrderlyEnd) {
  for (const std::string& exe : realWorkers()) {
    SCOPED_TRACE(exe);
    vozWorker w = workerAt(exe);
    // Limits with room: a sanitized worker at below-normal priority on a busy
    // machine may take minutes for a transcription and more than the 2 s to
    // end after its input closes (it is then terminated).
    vozPool pool([&](const std::string& m) { return vozProc::start(w, m, vozLimits{240s, 300s, 30s}); });
    std::string a = tinyModel("modelo a.bin"), b = tinyModel("modelo b.bin");
    auto p = pool.get(a);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(logged("voz: motor pronto " + fs::baseName(exe) + " modelo a.bin").size(), 1u);
    for (bool live : {false, true}) {
      auto t = (*p)->transcribe(tone(), "pt", "flop", live);
      ASSERT_TRUE(t) << t.error();
    }
    auto again = pool.get(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), p->get()) << "the same worker, no new hand-shake";
    EXPECT_EQ(logged("voz: motor pronto").size(), 1u);

    auto other = pool.get(b);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->get(), p->get());
    EXPECT_TRUE((*p)->ended()) << "another model ends the old worker first";
    EXPECT_EQ((*p)->exitCode(), 0);
    auto t = (*other)->transcribe(tone(16000), "en", "", false);
    EXPECT_TRUE(t) << t.error();

    (*other)->kill();
    EXPECT_EQ((*other)->exitCode(), 0) << "its input closed, the worker ends by itself, not terminated";
    (*other)->kill();  // idempotent
    pool.drop(*other);
    EXPECT_EQ((*other)->exitCode(), 0);
    EXPECT_EQ(pool.current(), nullptr);
    lines.clear();
  }
}

TEST_F(VozProcTest, RealWorkerStartFailures) {
  for (const std::string& exe : realWorkers()) {
    SCOPED_TRACE(exe);
    vozWorker w = workerAt(exe);
    struct Case {
      std::string model;
      std::string err;
    } cases[] = {
        {fs::join(models, "nao existe.bin"), "o motor de voz não abriu o modelo (código -2)"},
        {script("isto não é um modelo\n"),
         "o modelo de fala está estragado — apague e baixe de novo em Ajustes do microfone"},
    };
    for (const auto& c : cases) {
      auto p = vozProc::start(w, c.model, roomy);
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), c.err);
    }
    vozWorker missing = w;
    missing.exe = fs::join(dir, "qmvoz-nenhum.exe");
    auto p = vozProc::start(missing, tinyModel("m.bin"), roomy);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "o motor de voz não está na pasta do Quillmark (app\\voz). Reinstale a atualização");
    for (std::string digest : {std::string(64, 'a'), std::string()}) {
      vozWorker wrong = w;
      wrong.digest = digest;
      p = vozProc::start(wrong, tinyModel("m.bin"), roomy);
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), "o motor de voz (qmvoz.exe) está diferente do original — reinstale o Quillmark");
    }
  }
}

TEST_F(VozProcTest, FakeWorkerStartUpTable) {
  // A fake that never answers meets the start-up limit; every other one
  // answers or ends at once, and must be seen doing so before the limit
  // however slowly it starts, so that limit is generous.
  struct Case {
    const char* script;
    const char* err;
  } cases[] = {
      {"start none\n", "o motor de voz demorou demais para abrir"},
      {"start closed\n", "o motor de voz fechou ao abrir (antivírus pode ter bloqueado o qmvoz.exe)"},
      {"start -1\n", "o motor de voz não abriu o modelo (código -1)"},
      {"start -2\n", "o motor de voz não abriu o modelo (código -2)"},
      {"start 7\n", "o motor de voz não abriu o modelo (código 7)"},
      {"start -3\n", "o modelo de fala está estragado — apague e baixe de novo em Ajustes do microfone"},
  };
  for (auto c : cases) {
    bool hangs = std::string(c.script) == "start none\n";
    vozLimits lim{hangs ? 500ms : 30000ms, 500ms, 2000ms};
    vozPool pool([&](const std::string& m) { return vozProc::start(fake, m, lim); });
    auto started = Clock::now();
    auto p = pool.get(script(c.script));
    auto took = Clock::now() - started;
    ASSERT_FALSE(p) << c.script;
    EXPECT_EQ(p.error(), c.err);
    EXPECT_EQ(pool.current(), nullptr) << "a failed start is not kept";
    if (hangs) EXPECT_GE(took, lim.start) << "waited for up to the limit";
    // The worker is ended before the error comes back, within its exit wait
    // (or a terminate after it).
    EXPECT_LT(took, lim.start + 20s) << c.script;
  }
}

TEST_F(VozProcTest, FakeWorkerReplyTable) {
  struct Case {
    const char* script;
    Result<std::string> want;
  } cases[] = {
      {"reply 1048576\n", std::string(1048576, 'a')},
      {"reply 1048577\n", fail("resposta estranha do motor de voz")},
      {"reply 0\n", std::string()},
      {"reply fail\n", std::string()},
      {"reply never\n", fail("o motor de voz travou (demorou demais)")},
      {"reply cut 100\n", fail("o motor de voz parou")},
  };
  for (const auto& c : cases) {
    // Only the fake that never answers meets the reply limit.
    bool hangs = std::string(c.script) == "reply never\n";
    auto p = vozProc::start(fake, script(c.script), vozLimits{30s, hangs ? 700ms : 30000ms, 500ms});
    ASSERT_TRUE(p) << p.error();
    auto t = (*p)->transcribe(tone(320000), "pt", "", false);
    EXPECT_EQ(t, c.want) << c.script;
    (*p)->kill();
  }
}

TEST_F(VozProcTest, FakeWorkerSeesTheRequestAsSent) {
  auto p = vozProc::start(fake, script("reply echo\n"), roomy);
  ASSERT_TRUE(p) << p.error();
  auto t = (*p)->transcribe(tone(11200), "es", "fichas e ação", true);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, "lang=es threads=" + std::to_string(vozThreads(logicalProcessors())) +
                    " nospeech=600 ctx=99 live=1 n=11200 prompt=fichas e ação");
  auto used = (*p)->used();
  t = (*p)->transcribe(tone(320000), "pt", "", false);
  EXPECT_EQ(t.value_or(""), "lang=pt threads=" + std::to_string(vozThreads(logicalProcessors())) +
                                " nospeech=600 ctx=0 live=0 n=320000 prompt=");
  EXPECT_GT((*p)->used(), used);
  (*p)->kill();
  EXPECT_EQ((*p)->exitCode(), 0);
  t = (*p)->transcribe(tone(), "pt", "", false);
  EXPECT_EQ(t, Result<std::string>(fail("o motor de voz parou"))) << "an ended worker takes no request";
}

TEST_F(VozProcTest, AWorkerThatGoesOnAfterItsInputEndsIsTerminated) {
  auto p = vozProc::start(fake, script("eof ignore\n"), vozLimits{30s, 30s, 300ms});
  ASSERT_TRUE(p) << p.error();
  auto started = Clock::now();
  (*p)->kill();
  auto took = Clock::now() - started;
  EXPECT_EQ((*p)->exitCode(), 1) << "terminated";
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 20s);
}

TEST_F(VozProcTest, AnotherChildStartedMeanwhileDoesNotHoldTheWorkersInput) {
  // Held input is a hang that only the exit wait ends: a roomy one tells it
  // from a slow end.
  auto a = vozProc::start(fake, script("reply echo\n"), roomy);
  ASSERT_TRUE(a) << a.error();
  // A second worker started while the first runs: it must not inherit the
  // first one's input, or closing it would never reach the first worker.
  auto b = vozProc::start(fake, script("reply echo\n"), roomy);
  ASSERT_TRUE(b) << b.error();
  (*a)->kill();
  EXPECT_EQ((*a)->exitCode(), 0) << "ended by itself, not terminated";
  (*b)->kill();
  EXPECT_EQ((*b)->exitCode(), 0);
}

TEST_F(VozProcTest, ReaperEndsAnIdleWorkerOnlyWhileNothingIsBusy) {
  std::atomic<bool> busy{true};
  vozPool pool([&](const std::string& m) { return vozProc::start(fake, m, roomy); }, [&] { return busy.load(); },
               100ms, 400ms);
  auto p = pool.get(script("reply echo\n"));
  ASSERT_TRUE(p) << p.error();
  pool.startReaper();
  // Busy: left alone however long it idles.
  auto until = Clock::now() + 1200ms;
  while (Clock::now() < until && pool.current()) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.current(), *p);
  busy = false;
  auto freed = Clock::now();
  while (pool.current() && Clock::now() - freed < 5000ms) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.current(), nullptr);
  EXPECT_LT(Clock::now() - freed, 100ms + 1000ms) << "on the first tick after it is idle";
  EXPECT_TRUE((*p)->ended());
  // The line follows the worker's end.
  while (logged("voz: motor desligado").empty() && Clock::now() - freed < 5000ms) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logged("voz: motor desligado (sem uso)").size(), 1u);
}

TEST_F(VozProcTest, ReaperLeavesARecentlyUsedWorkerAlone) {
  // Used every 200 ms, with an idle limit far above that: a busy machine may
  // stretch the 200 ms, not by seconds.
  const auto idle = 3s;
  vozPool pool([&](const std::string& m) { return vozProc::start(fake, m, roomy); }, [] { return false; }, 50ms,
               idle);
  auto p = pool.get(script("reply echo\n"));
  ASSERT_TRUE(p) << p.error();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(pool.reapOnce());
    ASSERT_TRUE((*p)->transcribe(tone(), "pt", "", false));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(pool.current(), *p);
  auto idleFrom = (*p)->used();
  while (Clock::now() - idleFrom <= idle) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(pool.reapOnce());
  EXPECT_EQ(pool.current(), nullptr);
}

TEST_F(VozProcTest, WhatEscapesATaskIsLoggedAndHandedOverAsItsPanicValue) {
  auto f = vozTask<Result<int>>([]() -> Result<int> { throw std::runtime_error("quebrou"); }, fail("pane"));
  EXPECT_EQ(f.get(), Result<int>(fail("pane")));
  EXPECT_EQ(logged("voz: pane quebrou").size(), 1u);
}

TEST_F(VozProcTest, ReaperGoesOnAfterAFailureInATick) {
  std::atomic<int> asked{0};
  vozPool pool([&](const std::string& m) { return vozProc::start(fake, m, roomy); },
               [&]() -> bool {
                 if (asked++ == 0) throw std::runtime_error("sessão quebrada");
                 return false;
               },
               50ms, 100ms);
  auto p = pool.get(script("reply echo\n"));
  ASSERT_TRUE(p) << p.error();
  pool.startReaper();
  auto from = Clock::now();
  while (pool.current() && Clock::now() - from < 5000ms) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.current(), nullptr) << "a later tick ended the idle worker";
  EXPECT_EQ(logged("voz: pane sessão quebrada").size(), 1u);
}

TEST_F(VozProcTest, DropAndEndModel) {
  vozPool pool([&](const std::string& m) { return vozProc::start(fake, m, roomy); });
  std::string s1 = script("reply echo\n"), s2 = script("reply echo\n");
  auto p = pool.get(s1);
  ASSERT_TRUE(p) << p.error();
  pool.endModel(s2);  // another model: the worker stays
  EXPECT_EQ(pool.current(), *p);
  pool.endModel(s1);
  EXPECT_EQ(pool.current(), nullptr);
  EXPECT_EQ((*p)->exitCode(), 0);
  auto q = pool.get(s1);
  ASSERT_TRUE(q);
  EXPECT_NE(q->get(), p->get());
  pool.drop(*p);  // no longer in the slot: only ended again (nothing happens)
  EXPECT_EQ(pool.current(), *q);
  pool.drop(*q);
  EXPECT_EQ(pool.current(), nullptr);
  EXPECT_EQ((*q)->exitCode(), 0);
}

}  // namespace
}  // namespace qm
