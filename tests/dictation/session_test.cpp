// The dictation session in process: a source fed from samples (a WAV file or
// made here) on a clock the test can speed up and move, with the fake worker
// (its "model" is a script file), this program as a worker that holds a reply,
// and the real worker with the synthetic model.
#include "dictation/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "dictation/mic.h"
#include "dictation/prompts.h"
#include "dictation/vozlog.h"
#include "dictation/vozpool.h"
#include "server/download.h"
#include "server/selfpath.h"
#include "tests/dictation/wavfile.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Real = std::chrono::steady_clock;

// This program doubles as a speech worker that holds a reply. Started in a
// folder that holds "segura", it answers the first live draft at once and
// holds the second until the file "solta" appears there (it writes
// "segurando" while it holds it); final passes get "linha final".
int heldWorker() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  auto put = [](int32_t n, const std::string& text) {
    unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                          static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::fwrite(b, 1, 4, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  auto get32 = [](const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  put(0, "");  // ready
  for (int drafts = 0;;) {
    unsigned char h[36];
    if (std::fread(h, 1, sizeof h, stdin) != sizeof h) return 0;
    std::vector<char> rest(get32(h + 32) + size_t(get32(h + 4)) * 4);  // the prompt and the samples
    if (!rest.empty() && std::fread(rest.data(), 1, rest.size(), stdin) != rest.size()) return 0;
    bool live = get32(h + 28) != 0;
    std::string text = live ? "rascunho um" : "linha final";
    if (live && ++drafts == 2) {
      std::ofstream("segurando") << "1";
      for (int i = 0; i < 6000 && !std::ifstream("solta").good(); ++i) std::this_thread::sleep_for(10ms);
      text = "rascunho atrasado";
    }
    put(static_cast<int32_t>(text.size()), text);
  }
}

const bool asHeldWorker = [] {
  if (std::ifstream("segura").good()) std::_Exit(heldWorker());
  return false;
}();

// The session's clock: real time sped up by a factor, plus jumps the test makes.
struct TestClock {
  Real::time_point base = Real::now();
  double speed = 1;
  std::atomic<int64_t> skipMs{0};
  vozClock::time_point now() const {
    auto real = Real::now() - base;
    auto fast = std::chrono::duration_cast<Real::duration>(real * speed);
    return base + fast + std::chrono::milliseconds(skipMs.load());
  }
};

// Plays samples in the clock's time from the first read, then zeros (or the
// samples again when looping). Counts its reads.
struct Tape {
  std::vector<float> samples;
  bool loop = false;
};

class TapeSource final : public vozFonte {
 public:
  TapeSource(std::shared_ptr<const Tape> tape, const TestClock* clock, std::atomic<int>* reads)
      : tape_(std::move(tape)), clock_(clock), reads_(reads) {}
  leitura Read() override {
    leitura r;
    if (closed_) {
      r.err = "microfone fechado";
      return r;
    }
    ++*reads_;
    auto now = clock_->now();
    if (!started_) {
      started_ = true;
      t0_ = now;
    }
    size_t due = static_cast<size_t>(std::chrono::duration<double>(now - t0_).count() * 16000);
    due -= std::min(due, skipped_);
    // A jump of the clock is not audio: at most a second per read, the rest
    // is left out for good.
    if (due > given_ + 16000) {
      skipped_ += due - given_ - 16000;
      due = given_ + 16000;
    }
    const auto& s = tape_->samples;
    for (; given_ < due; ++given_) {
      size_t i = tape_->loop && !s.empty() ? given_ % s.size() : given_;
      r.samples.push_back(i < s.size() ? s[i] : 0.0f);
    }
    return r;
  }
  void Close() override { closed_ = true; }

 private:
  std::shared_ptr<const Tape> tape_;
  const TestClock* clock_;
  std::atomic<int>* reads_;
  bool started_ = false, closed_ = false;
  vozClock::time_point t0_;
  size_t given_ = 0, skipped_ = 0;
};

// Utterances of a steady voice (-20 dB) between stretches of zeros.
std::vector<float> phrases(int n, double speechSec, double gapSec, double leadSec = 0.5) {
  std::vector<float> out(static_cast<size_t>(leadSec * 16000), 0.0f);
  for (int k = 0; k < n; ++k) {
    size_t len = static_cast<size_t>(speechSec * 16000);
    for (size_t i = 0; i < len; ++i) out.push_back(0.1f * ((i % 40) < 20 ? 1.0f : -1.0f));
    out.resize(out.size() + static_cast<size_t>(gapSec * 16000), 0.0f);
  }
  return out;
}

std::vector<std::string> realWorkers() {
  std::vector<std::string> out;
  std::stringstream s(QM_QMVOZ_EXES);
  for (std::string w; std::getline(s, w, '|');) out.push_back(w);
  return out;
}

vozWorker workerAt(const std::string& exe) {
  vozWorker w;
  w.exe = exe;
  w.dir = fs::dirName(exe);
  w.digest = sha256File(exe).value_or("");
  return w;
}

// A gate that a starter or an opener waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, waiting = false;
  void pass() {
    std::unique_lock lk(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lk, [this] { return open; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  bool reached(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [this] { return waiting; });
  }
};

class VozSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made = count("voz: ditado terminou");
    dir = fs::join(::testing::TempDir(), "vozsess-" + randomHex(4));
    ASSERT_TRUE(fs::makeDirs(dir));
    vozLogOn();
    logSetHook([this](const std::string& line) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    });
    clock.speed = 4;
    vozDrafts.store(true);
    vozSessionSetup().now = [this] { return clock.now(); };
    vozSessionSetup().pass = 30ms;
    vozAbrirFonte = [this]() -> Result<std::unique_ptr<vozFonte>> {
      return std::unique_ptr<vozFonte>(std::make_unique<TapeSource>(tape, &clock, &reads));
    };
  }
  void TearDown() override {
    vozStop();
    // Every session of this test has ended before its source and clock go.
    EXPECT_TRUE(waitEnded(90s));
    vozSessionSetup() = vozSessionEnv{};
    vozAbrirFonte = [] { return vozMicOpen(); };
    if (pool) pool->drop(pool->current());
    logSetHook(nullptr);
  }
  bool waitEnded(std::chrono::milliseconds limit = 60s) {
    return waitLog("voz: ditado terminou", made, limit);
  }

  // A pool over the fake worker; before each start, script(n) gives the
  // script of the n-th worker (from 1).
  void fakePool(std::function<std::string(int)> scriptFor = nullptr, vozLimits lim = {30000ms, 30000ms, 30000ms}) {
    model = fs::join(dir, "roteiro.txt");
    ASSERT_TRUE(fs::writeFile(model, "reply echo\n"));
    pool = keep(std::make_unique<vozPool>(
        [this, scriptFor, lim](const std::string& m) -> Result<std::shared_ptr<vozProc>> {
          int n = ++starts;
          if (startGate) startGate->pass();
          if (scriptFor && !fs::writeFile(m, scriptFor(n))) return fail("roteiro");
          return vozProc::start(workerAt(QM_FAKEVOZ_EXE), m, lim);
        },
        vozBusy, 50ms, 200ms));
    vozSessionSetup().pool = pool;
  }
  void play(std::vector<float> s, bool loop = false) {
    auto t = std::make_shared<Tape>();
    t->samples = std::move(s);
    t->loop = loop;
    tape = t;
  }
  uint64_t start(const std::string& lang = "pt", int64_t pausa = 300) {
    ++made;
    return vozStart(model, lang, pausa);
  }
  // Pools live until the end of the program: a draft task may still hold one
  // after its session has ended.
  static vozPool* keep(std::unique_ptr<vozPool> p) {
    static std::mutex kmu;
    static std::vector<std::unique_ptr<vozPool>> kept;
    std::lock_guard lk(kmu);
    kept.push_back(std::move(p));
    return kept.back().get();
  }
  size_t count(const std::string& part) {
    std::lock_guard lk(mu);
    size_t n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  bool waitLog(const std::string& part, size_t n, std::chrono::milliseconds limit) {
    auto until = Real::now() + limit;
    while (count(part) < n) {
      if (Real::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Polls every 100 ms (real time) until pred holds for an answer; the
  // answers' lines and warnings are gathered.
  JsonOrdered pollUntil(uint64_t g, const std::function<bool(const JsonOrdered&)>& pred,
                        std::chrono::milliseconds limit = 30s) {
    auto until = Real::now() + limit;
    for (;;) {
      JsonOrdered a = vozPoll(g);
      for (const auto& l : a["lines"]) got.push_back(l.get<std::string>());
      if (a.contains("warn") && a["warn"] != "") warns.push_back(a["warn"].get<std::string>());
      if (pred(a) || Real::now() > until) return a;
      std::this_thread::sleep_for(100ms);
    }
  }
  static bool offIdle(const JsonOrdered& a) { return a["state"] == "off" && a["busy"] == 0; }
  // The drafts started by the last session that ended, from its last log line.
  int lastDrafts() {
    std::lock_guard lk(mu);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      auto at = it->find("voz: ditado terminou,");
      if (at != std::string::npos) return std::stoi(it->substr(at + 21));
    }
    return -1;
  }

  TestClock clock;
  std::shared_ptr<const Tape> tape = std::make_shared<Tape>();
  std::atomic<int> reads{0};
  std::atomic<int> starts{0};
  Gate* startGate = nullptr;
  vozPool* pool = nullptr;
  std::string dir, model;
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> got, warns;
  size_t made = 0;  // sessions started by this test, counted with those before it
};

// First in this file: no start has been made in this process yet.
TEST_F(VozSessionTest, BeforeTheFirstStartAPollReadsOff) {
  ASSERT_EQ(vozSnapshot().gen, 0u) << "this test must run before any start";
  JsonOrdered a = vozPoll(0);
  EXPECT_EQ(a["state"], "off");
  EXPECT_EQ(a["busy"], 0);
  EXPECT_EQ(a["run"], false);
  EXPECT_EQ(a["lines"], JsonOrdered::array());
  EXPECT_FALSE(vozBusy());
}

TEST_F(VozSessionTest, LinesAreDeliveredOnceAndStopEndsOffWithNothingBusy) {
  fakePool();
  play(phrases(3, 0.8, 0.6));
  uint64_t g = start("en");
  JsonOrdered a = pollUntil(g, [&](const JsonOrdered&) { return got.size() >= 3; });
  ASSERT_EQ(got.size(), 3u) << a.dump();
  for (const auto& l : got) {
    EXPECT_NE(l.find("lang=en "), std::string::npos) << l;
    EXPECT_NE(l.find(" live=0 "), std::string::npos) << l;
    // The prompt went with the request and was taken out of the text.
    EXPECT_EQ(l.find(std::string(vozPrompt("en"))), std::string::npos) << l;
    EXPECT_EQ(l.substr(l.size() - 7), "prompt=") << l;
  }
  EXPECT_EQ(vozPoll(g)["lines"], JsonOrdered::array()) << "a line is collected once";
  EXPECT_EQ(a["state"], "on");
  EXPECT_EQ(a["run"], true);
  vozStop();
  a = pollUntil(g, offIdle);
  EXPECT_TRUE(offIdle(a)) << a.dump();
  EXPECT_EQ(a["run"], false);
  EXPECT_EQ(a["level"], 0.0);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(starts.load(), 1) << "one worker for the whole session";
}

TEST_F(VozSessionTest, AStopWhileTheUserSpeaksStillGivesTheLine) {
  fakePool();
  play(phrases(1, 60, 0));
  uint64_t g = start();
  JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["talking"] == true && a["state"] == "on"; });
  ASSERT_EQ(a["talking"], true) << a.dump();
  vozDrafts.store(false);
  std::this_thread::sleep_for(300ms);  // more than the 12 voiced frames a line needs
  vozStop();
  a = pollUntil(g, offIdle);
  EXPECT_TRUE(offIdle(a)) << a.dump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" live=0 "), std::string::npos);
}

TEST_F(VozSessionTest, TheSeventeenthWaitingUtteranceIsDroppedWithOneWarning) {
  Gate gate;
  startGate = &gate;
  fakePool();
  play(phrases(17, 0.4, 0.45));
  uint64_t g = start();
  ASSERT_TRUE(gate.reached(30s));
  // The worker is still starting: every utterance waits in the queue.
  JsonOrdered a = pollUntil(g, [&](const JsonOrdered&) { return !warns.empty(); }, 60s);
  ASSERT_EQ(warns, std::vector<std::string>{vozWarnPulou}) << a.dump();
  EXPECT_EQ(a["busy"], 16);
  EXPECT_EQ(a["state"], "starting");
  EXPECT_TRUE(vozBusy());
  gate.release();
  a = pollUntil(g, [&](const JsonOrdered& a) { return got.size() >= 16 && a["busy"] == 0; });
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(warns.size(), 1u) << "the warning is collected once";
  EXPECT_FALSE(vozBusy());
}

TEST_F(VozSessionTest, DraftsComeApartOnEnoughSamplesAndNeverStartAWorker) {
  fakePool();
  vozDrafts.store(true);
  // In real time: a draft is seen only between its reply and the final line,
  // and a busy machine must still get a poll in there.
  clock.speed = 1;
  // 2 s of zeros, then 4 s of voice, then the pause.
  play(phrases(1, 4.0, 1.0, 2.0));
  uint64_t g = start();
  pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on"; });
  std::vector<std::string> partials;
  JsonOrdered a = pollUntil(g, [&](const JsonOrdered& a) {
    if (a["partial"] != "") partials.push_back(a["partial"].get<std::string>());
    return !got.empty();
  });
  ASSERT_EQ(got.size(), 1u) << a.dump();
  ASSERT_FALSE(partials.empty()) << "drafts ran while the transcriber was idle";
  for (const auto& p : partials) {
    EXPECT_NE(p.find(" live=1 "), std::string::npos) << p;
    auto n = std::stoul(p.substr(p.find(" n=") + 3));
    EXPECT_GE(n, 11200u) << p;
  }
  EXPECT_EQ(a["partial"], "") << "the final line clears its draft";
  EXPECT_EQ(a["pu"], 1);
  vozStop();
  pollUntil(g, offIdle);
  ASSERT_TRUE(waitEnded());
  // 4 s of voice in session time: the first draft after 0.7 s, then 650 ms apart.
  std::string last;
  {
    std::lock_guard lk(mu);
    for (const auto& l : lines)
      if (l.find("voz: ditado terminou") != std::string::npos) last = l;
  }
  int drafts = std::stoi(last.substr(last.find("terminou,") + 10));
  EXPECT_GE(drafts, 1) << last;
  EXPECT_LE(drafts, 7) << last;

  // Without a worker in the slot a draft never starts one.
  starts = 0;
  play(phrases(1, 60, 0, 2.0));
  g = start();
  pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on"; });
  pool->drop(pool->current());
  a = pollUntil(g, [](const JsonOrdered& a) { return a["talking"] == true; });
  ASSERT_EQ(a["talking"], true);
  std::this_thread::sleep_for(4s);  // 4 s of voice
  a = vozPoll(g);
  EXPECT_EQ(a["partial"], "");
  EXPECT_EQ(starts.load(), 0) << "the session reused the first worker, and no draft started one";
  EXPECT_EQ(pool->current(), nullptr);
}

TEST_F(VozSessionTest, DraftsStartOnlyWhileTheTranscriberIsIdle) {
  // Two short utterances, then a voice that goes on until the stop. With the
  // first worker hanging, the first utterance is being transcribed and the
  // second waits all through the third; with a worker that answers, the third
  // is spoken while the transcriber has nothing to do.
  struct Case {
    const char* firstWorker;
    bool busy;
  } cases[] = {{"reply never\n", true}, {"reply echo\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstWorker);
    std::string first = c.firstWorker;
    fakePool([first](int n) { return n == 1 ? first : std::string("reply echo\n"); },
             vozLimits{30000ms, 30000ms, 500ms});
    got.clear();
    std::vector<float> s = phrases(2, 0.6, 0.5);
    std::vector<float> voice = phrases(1, 60, 0, 0);
    s.insert(s.end(), voice.begin(), voice.end());
    play(s);
    vozDrafts.store(false);  // the first two are long enough for a draft of their own
    uint64_t g = start();
    auto third = [&](const JsonOrdered& a) {
      if (a["state"] != "on" || a["talking"] != true) return false;
      return c.busy ? a["busy"] == 2 : (got.size() >= 2 && a["busy"] == 0);
    };
    JsonOrdered a = pollUntil(g, third);
    ASSERT_TRUE(third(a)) << a.dump();
    vozDrafts.store(true);
    // Let the third utterance grow well past the 11,200 samples a draft needs.
    auto from = clock.now();
    int readsFrom = reads.load();
    while (clock.now() - from < 2s || reads.load() < readsFrom + 20) std::this_thread::sleep_for(10ms);
    vozStop();
    // The loop has ended once the open utterance is queued behind the others.
    if (c.busy) {
      a = pollUntil(g, [](const JsonOrdered& a) { return a["busy"] == 3; }, 30s);
      ASSERT_EQ(a["busy"], 3) << a.dump();
      EXPECT_EQ(a["pu"], 0) << "no draft while the transcriber was busy";
      pool->drop(pool->current());  // the hanging pass fails and is retried on a new worker
    }
    a = pollUntil(g, offIdle);
    EXPECT_TRUE(offIdle(a)) << a.dump();
    EXPECT_EQ(got.size(), 3u);
    ASSERT_TRUE(waitEnded());
    int drafts = lastDrafts();
    if (c.busy) {
      EXPECT_EQ(drafts, 0);
      EXPECT_EQ(a["pu"], 0);
    } else {
      EXPECT_GE(drafts, 1);
      EXPECT_EQ(a["pu"], 3) << "a draft of the third utterance was shown";
      EXPECT_EQ(a["partial"], "");
    }
  }
}

TEST_F(VozSessionTest, ADraftArrivingAfterItsUtterancesLineIsIgnored) {
  // The first worker holds the second draft of utterance 1; it leaves the
  // slot, the line comes from a second worker, and then the draft arrives.
  std::string self = runningExePath();
  ASSERT_FALSE(self.empty());
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "segura"), "1"));
  vozWorker holding = workerAt(self);
  holding.dir = dir;  // where it finds "segura"
  model = fs::join(dir, "roteiro.txt");
  ASSERT_TRUE(fs::writeFile(model, "reply echo\n"));
  pool = keep(std::make_unique<vozPool>([this, holding](const std::string& m) {
    if (++starts == 1) return vozProc::start(holding, m, vozLimits{20000ms, 60000ms, 30000ms});
    return vozProc::start(workerAt(QM_FAKEVOZ_EXE), m, vozLimits{5000ms, 5000ms, 2000ms});
  }));
  vozSessionSetup().pool = pool;
  // Slower than real time: utterance 1 must still be open (a segment ends at
  // 20 s of audio) when the held draft is let go, however long this program
  // takes to start as a worker on a busy machine.
  clock.speed = 0.5;
  play(phrases(1, 60, 0));
  uint64_t g = start();
  JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["partial"] != ""; });
  ASSERT_EQ(a["partial"], "rascunho um") << a.dump();
  EXPECT_EQ(a["pu"], 1);
  std::shared_ptr<vozProc> held = pool->current();
  ASSERT_TRUE(held);
  struct Release {
    std::string gate;
    std::thread dropper;
    ~Release() {
      fs::writeFile(gate, "1");
      if (dropper.joinable()) dropper.join();
    }
  } release{fs::join(dir, "solta"), {}};
  auto until = Real::now() + 20s;
  while (!fs::exists(fs::join(dir, "segurando")) && Real::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(fs::join(dir, "segurando"))) << "the second draft went out";
  // Out of the slot; its end waits until it has answered the held draft.
  release.dropper = std::thread([&] { pool->drop(held); });
  while (pool->current() != nullptr && Real::now() < until) std::this_thread::sleep_for(10ms);
  vozStop();  // the open utterance goes to a new worker
  a = pollUntil(g, [&](const JsonOrdered&) { return !got.empty(); });
  ASSERT_EQ(got.size(), 1u) << a.dump();
  EXPECT_NE(got[0].find(" live=0 "), std::string::npos) << got[0];
  EXPECT_EQ(a["partial"], "") << "the line clears its utterance's draft";
  EXPECT_EQ(a["pu"], 1);

  ASSERT_TRUE(fs::writeFile(release.gate, "1"));
  release.dropper.join();
  EXPECT_EQ(held->exitCode(), 0) << "the held draft was answered";
  // The draft task keeps its worker until it has dealt with the answer.
  while (held.use_count() > 1 && Real::now() < until + 10s) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(held.use_count(), 1);
  a = pollUntil(g, offIdle);
  EXPECT_EQ(a["partial"], "") << "the late draft was ignored";
  EXPECT_EQ(a["pu"], 1);
  EXPECT_EQ(got.size(), 1u) << "no line came from the draft";
}

TEST_F(VozSessionTest, TwentySecondsWithoutAPollEndTheSession) {
  fakePool();
  uint64_t g = start();
  pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on"; });
  clock.skipMs += 19000;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(vozSnapshot().run, true) << "19 s is not enough";
  clock.skipMs += 1500;
  ASSERT_TRUE(waitEnded());
  vozStateRec s = vozSnapshot();
  EXPECT_EQ(s.state, "off");
  EXPECT_FALSE(s.run);
  // The worker stays for the reaper to end.
  EXPECT_NE(pool->current(), nullptr);
}

TEST_F(VozSessionTest, ANewerStartMakesTheOlderTasksChangesVanish) {
  fakePool();
  Gate opener;
  std::atomic<int> opens{0};
  vozAbrirFonte = [&]() -> Result<std::unique_ptr<vozFonte>> {
    if (++opens == 1) {
      opener.pass();
      return fail("o Windows não liberou o microfone (abrir, código 3)");
    }
    return std::unique_ptr<vozFonte>(std::make_unique<TapeSource>(tape, &clock, &reads));
  };
  uint64_t g1 = start();
  ASSERT_TRUE(opener.reached(30s));
  uint64_t g2 = start();
  EXPECT_EQ(g2, g1 + 1);
  pollUntil(g2, [](const JsonOrdered& a) { return a["state"] == "on"; });
  opener.release();
  ASSERT_TRUE(waitLog("voz: o Windows não liberou", 1, 30s));
  std::this_thread::sleep_for(100ms);
  JsonOrdered a = vozPoll(g2);
  EXPECT_EQ(a["state"], "on");
  EXPECT_EQ(a["err"], "");
  EXPECT_EQ(a["run"], true);
  EXPECT_EQ(vozPoll(g1), (JsonOrdered{{"lines", JsonOrdered::array()}, {"state", "off"}}));
}

TEST_F(VozSessionTest, BusyKeepsTheReaperAway) {
  // The final pass hangs until the reply limit: the worker is idle by the
  // pool's clock, but a segment is being transcribed. The limit leaves the
  // checks below room on a busy machine.
  fakePool([](int) { return std::string("reply never\n"); }, vozLimits{30000ms, 5000ms, 500ms});
  play(phrases(1, 0.6, 1.0));
  uint64_t g = start();
  JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["busy"] == 1 && a["state"] == "on"; });
  ASSERT_EQ(a["busy"], 1) << a.dump();
  std::this_thread::sleep_for(400ms);  // twice the idle limit
  EXPECT_TRUE(vozBusy());
  EXPECT_FALSE(pool->reapOnce());
  EXPECT_NE(pool->current(), nullptr);
}

TEST_F(VozSessionTest, TheMuteWarningComesAfterFourSecondsOfZerosOnlyAndOnce) {
  struct Case {
    float sample;  // the one sample that is not silence
    bool warned;
  } cases[] = {{0.0f, true}, {1.0f / 32768, false}};
  fakePool();
  // Session time moves by the test's jumps alone: however long the machine
  // takes between them, the session has seen exactly 3.5 s, then 4.5 s.
  clock.speed = 0;
  for (auto c : cases) {
    SCOPED_TRACE(c.sample);
    warns.clear();
    std::vector<float> s(16000, 0.0f);
    s[100] = c.sample;
    play(s);
    uint64_t g = start();
    pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on"; });
    clock.skipMs += 3500;
    std::this_thread::sleep_for(200ms);
    pollUntil(g, [](const JsonOrdered&) { return true; });
    EXPECT_TRUE(warns.empty()) << "not before 4 s";
    clock.skipMs += 1000;
    pollUntil(g, [&](const JsonOrdered&) { return !warns.empty(); }, c.warned ? 30s : 1s);
    clock.skipMs += 5000;
    pollUntil(g, [&](const JsonOrdered&) { return false; }, 500ms);
    if (c.warned) {
      EXPECT_EQ(warns, std::vector<std::string>{vozWarnMudo});
    } else {
      EXPECT_TRUE(warns.empty());
    }
    vozStop();
    pollUntil(g, offIdle);
    ASSERT_TRUE(waitEnded());
  }
}

TEST_F(VozSessionTest, AFinalPassFailingOnceRestartsTheWorkerAndTwiceSetsError) {
  struct Case {
    std::function<std::string(int)> script;
    size_t lines;
    std::string state;
    size_t crashes;  // "motor caiu" lines
  } cases[] = {
      {[](int n) { return std::string(n == 1 ? "reply cut 10\n" : "reply echo\n"); }, 1, "off", 1},
      {[](int) { return std::string("reply cut 10\n"); }, 0, "error", 2},
  };
  vozDrafts.store(false);  // a failing draft would drop the worker first
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    fakePool(c.script);
    starts = 0;
    got.clear();
    size_t crashed = count("voz: motor caiu, religando: o motor de voz parou");
    play(phrases(1, 0.6, 0.6));
    uint64_t g = start();
    JsonOrdered a = pollUntil(g, [&](const JsonOrdered& a) { return a["state"] == "error" || !got.empty(); });
    vozStop();
    a = pollUntil(g, [](const JsonOrdered& a) { return a["run"] == false && a["busy"] == 0 && a["state"] != "on"; });
    EXPECT_EQ(a["state"], c.state) << a.dump();
    EXPECT_EQ(got.size(), c.lines);
    EXPECT_EQ(starts.load(), 2) << "the worker was dropped and started again once";
    EXPECT_EQ(count("voz: motor caiu, religando: o motor de voz parou") - crashed, c.crashes);
    if (::testing::Test::HasFailure()) {
      std::lock_guard lk(mu);
      for (const auto& l : lines) std::cerr << l << "\n";
    }
    if (c.state == "error") {
      EXPECT_EQ(a["err"], "o motor de voz parou");
    }
    ASSERT_TRUE(waitEnded());
  }
}

TEST_F(VozSessionTest, ADraftNeverWaitsForThePool) {
  // The pool's lock is held across a whole worker start; the session task
  // must keep reading its source meanwhile.
  clock.speed = 1;
  fakePool();
  std::string other = fs::join(dir, "outro.txt");
  ASSERT_TRUE(fs::writeFile(other, "reply echo\n"));
  play(phrases(1, 1.0, 0.0), true);  // a voice that goes on
  uint64_t g = start();
  JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on" && a["talking"] == true; });
  ASSERT_EQ(a["talking"], true) << a.dump();
  Gate gate;
  startGate = &gate;
  std::thread holder([&] { (void)pool->get(other); });
  ASSERT_TRUE(gate.reached(30s));
  int before = reads.load();
  auto until = Real::now() + 20s;
  while (reads.load() < before + 30 && Real::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GE(reads.load(), before + 30) << "the session task stopped while the pool was held";
  gate.release();
  holder.join();
  startGate = nullptr;
}

TEST_F(VozSessionTest, AFailureEscapingATaskSetsErrorAndTheSessionStillEnds) {
  struct Case {
    const char* where;
    int throwAt;  // the start that throws
    std::string script;
  } cases[] = {{"warm-up", 1, "reply echo\n"}, {"transcriber", 2, "reply cut 10\n"}};
  vozDrafts.store(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    int throwAt = c.throwAt;
    std::string script = c.script;
    fakePool([throwAt, script](int n) -> std::string {
      if (n == throwAt) throw std::runtime_error("estouro");
      return script;
    });
    starts = 0;
    size_t panes = count("voz: pane estouro");
    play(phrases(1, 0.6, 0.6));
    uint64_t g = start();
    JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "error"; });
    EXPECT_EQ(a["err"], "falha interna: estouro") << a.dump();
    EXPECT_EQ(a["run"], false);
    vozStop();
    // The transcriber signals done: the session ends without its 60 s wait.
    EXPECT_TRUE(waitEnded(40s));
    a = vozPoll(g);
    EXPECT_EQ(a["state"], "error");
    EXPECT_EQ(a["busy"], 0);
    EXPECT_FALSE(vozBusy());
    EXPECT_EQ(count("voz: pane estouro") - panes, 1u);
  }
}

TEST_F(VozSessionTest, TheRealWorkerWithTheSyntheticModel) {
  auto wav = test::readWavMono16(std::string(QM_DICTATION_DATA) + "/vad_trace.wav");
  ASSERT_FALSE(wav.empty());
  model = fs::join(dir, "ggml-base-q5_1.bin");
  ASSERT_TRUE(fs::writeFile(model, fs::readFile(QM_TINY_MODEL).value_or("")));
  for (const std::string& exe : realWorkers()) {
    SCOPED_TRACE(exe);
    vozWorker w = workerAt(exe);
    // Limits with room for a sanitized worker at below-normal priority on a
    // busy machine: its start, each transcription and its end may take far
    // longer than on a user's.
    pool = keep(std::make_unique<vozPool>(
        [w](const std::string& m) { return vozProc::start(w, m, vozLimits{240s, 300s, 30s}); }, vozBusy));
    vozSessionSetup().pool = pool;
    size_t ready = count("voz: motor pronto");
    got.clear();
    play(wav);
    uint64_t g = start("pt", 800);
    JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["state"] != "starting"; }, 240s);
    ASSERT_EQ(a["state"], "on") << a.dump();
    // The clip holds three kept utterances; let it play out, then stop.
    auto playing = std::chrono::milliseconds(static_cast<int64_t>(wav.size() / 16 / clock.speed) + 500);
    pollUntil(g, [](const JsonOrdered&) { return false; }, playing);
    vozStop();
    a = pollUntil(g, offIdle, 400s);
    EXPECT_TRUE(offIdle(a)) << a.dump();
    EXPECT_EQ(a["err"], "");
    EXPECT_LE(got.size(), 3u) << "at most one line per utterance";
    for (const auto& l : got) EXPECT_FALSE(l.empty());
    EXPECT_EQ(count("voz: motor pronto") - ready, 1u);
    ASSERT_TRUE(waitEnded());
    pool->drop(pool->current());
  }
}

// A voice the test turns on and off: a steady tone while it is on, zeros
// otherwise, in the clock's time from the first read.
class SwitchSource final : public vozFonte {
 public:
  SwitchSource(const TestClock* clock, const std::atomic<bool>* voice) : clock_(clock), voice_(voice) {}
  leitura Read() override {
    leitura r;
    if (closed_) {
      r.err = "microfone fechado";
      return r;
    }
    auto now = clock_->now();
    if (!started_) {
      started_ = true;
      t0_ = now;
    }
    size_t due = static_cast<size_t>(std::chrono::duration<double>(now - t0_).count() * 16000);
    bool on = voice_->load();
    for (; given_ < due; ++given_) r.samples.push_back(on ? 0.1f * ((given_ % 40) < 20 ? 1.0f : -1.0f) : 0.0f);
    return r;
  }
  void Close() override { closed_ = true; }

 private:
  const TestClock* clock_;
  const std::atomic<bool>* voice_;
  bool started_ = false, closed_ = false;
  vozClock::time_point t0_;
  size_t given_ = 0;
};

TEST_F(VozSessionTest, AHungDraftEndsItsWorkerAndTheQueuedFinalPassGoesOn) {
  // The first worker holds every live draft's reply far past the reply limit,
  // reading nothing meanwhile. A draft goes out; while it is held the
  // utterance ends and its final pass waits for the same worker. When the
  // draft runs out of time the worker is ended, and the final pass takes the
  // road of a failed pass: a new worker gives the line. In the second case
  // the draft task's end of the worker is held up (the pool's lock is busy:
  // a reaper tick waits in its busy check) so the final pass takes the
  // worker first: it must not write into it.
  struct Case {
    const char* name;
    bool holdPool;
  } cases[] = {{"the draft task ends the worker", false}, {"the final pass gets the worker first", true}};
  const auto replyLimit = 12000ms;
  clock.speed = 1;
  // Outlives the test: a session that a failed check leaves running reads it
  // until the fixture has seen it end.
  static std::atomic<bool> voice;
  vozAbrirFonte = [this]() -> Result<std::unique_ptr<vozFonte>> {
    return std::unique_ptr<vozFonte>(std::make_unique<SwitchSource>(&clock, &voice));
  };
  model = fs::join(dir, "roteiro.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    voice = false;
    got.clear();
    starts = 0;
    Gate gate;
    bool holdPool = c.holdPool;
    pool = keep(std::make_unique<vozPool>(
        [this, replyLimit](const std::string& m) -> Result<std::shared_ptr<vozProc>> {
          int n = ++starts;
          if (!fs::writeFile(m, n == 1 ? "reply hold-live 60000\n" : "reply echo\n")) return fail("roteiro");
          return vozProc::start(workerAt(QM_FAKEVOZ_EXE), m, vozLimits{20000ms, replyLimit, 2000ms});
        },
        [&gate, holdPool] {
          if (holdPool) gate.pass();
          return true;
        },
        50ms, 200ms));
    vozSessionSetup().pool = pool;
    size_t crashed = count("voz: motor caiu, religando: o motor de voz parou");
    std::string held = model + ".segurando";
    (void)fs::remove(held);
    uint64_t g = start();
    JsonOrdered a = pollUntil(g, [](const JsonOrdered& a) { return a["state"] == "on"; });
    ASSERT_EQ(a["state"], "on") << a.dump();
    std::shared_ptr<vozProc> first = pool->current();
    ASSERT_TRUE(first);

    voice = true;
    auto until = Real::now() + 30s;
    while (!fs::exists(held) && Real::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(held)) << "a draft went out and is held";
    auto heldAt = Real::now();
    const long holders = first.use_count();  // the test, the slot and the draft task
    // Well over a second more of voice: the final pass's request is larger
    // than a pipe holds, so a write of it into the held worker would block.
    auto from = clock.now();
    while (clock.now() - from < 3s) std::this_thread::sleep_for(10ms);
    voice = false;
    a = pollUntil(g, [](const JsonOrdered& a) { return a["busy"] == 1; });
    ASSERT_EQ(a["busy"], 1) << a.dump();
    ASSERT_LT(Real::now() - heldAt, replyLimit - 4s) << "the final pass was queued before the draft ran out of time";

    struct Holder {
      Gate& gate;
      std::thread t;
      ~Holder() {
        gate.release();
        if (t.joinable()) t.join();
      }
    } holder{gate, {}};
    auto releasedAt = heldAt + replyLimit;  // the draft's time-out comes at most a reply limit after the hold began
    if (c.holdPool) {
      // Once the transcriber holds the worker from the pool (and waits for
      // its exchange lock), the pool's lock is taken until the final pass
      // has failed on it.
      until = Real::now() + 10s;
      while (first.use_count() <= holders && Real::now() < until) std::this_thread::sleep_for(5ms);
      ASSERT_GT(first.use_count(), holders) << "the final pass has the worker";
      holder.t = std::thread([this] { pool->reapOnce(); });
      ASSERT_TRUE(gate.reached(10s));
      bool failed = waitLog("voz: motor caiu, religando: o motor de voz parou", crashed + 1,
                            std::chrono::duration_cast<std::chrono::milliseconds>(heldAt + replyLimit + 20s - Real::now()));
      EXPECT_TRUE(failed) << "the final pass failed at once on the worker whose draft ran out of time";
      EXPECT_FALSE(first->exitCode()) << "nothing has ended it yet";
      releasedAt = Real::now();
      gate.release();
    }

    until = releasedAt + 30s;
    while (!first->exitCode() && Real::now() < until) std::this_thread::sleep_for(10ms);
    auto goneAfter = Real::now() - releasedAt;
    if (holder.t.joinable()) holder.t.join();
    ASSERT_TRUE(first->exitCode()) << "the held worker was never ended";
    std::printf("[ %s ] worker gone %lld ms after %s\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(goneAfter).count()),
                c.holdPool ? "the pool's lock came free" : "the reply limit");
    EXPECT_LE(goneAfter, 3s);
    EXPECT_EQ(*first->exitCode(), 1) << "terminated: it never read the end of its input";

    a = pollUntil(g, [&](const JsonOrdered&) { return !got.empty(); });
    ASSERT_EQ(got.size(), 1u) << a.dump();
    EXPECT_NE(got[0].find(" live=0 "), std::string::npos) << got[0];
    EXPECT_EQ(count("voz: motor caiu, religando: o motor de voz parou") - crashed, 1u);
    EXPECT_EQ(starts.load(), 2) << "the final pass started a new worker";
    vozStop();
    a = pollUntil(g, offIdle);
    EXPECT_TRUE(offIdle(a)) << a.dump();
    EXPECT_EQ(a["err"], "");
    EXPECT_FALSE(vozBusy());
    ASSERT_TRUE(waitEnded());
    // Nothing of the first worker is left: the draft task has let it go.
    until = Real::now() + 30s;
    while (first.use_count() > 1 && Real::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(first.use_count(), 1);
    std::shared_ptr<vozProc> second = pool->current();
    ASSERT_TRUE(second);
    pool->drop(second);
    EXPECT_EQ(second->exitCode(), 0) << "the second worker ended by itself on the end of its input";
  }
}

}  // namespace
}  // namespace qm
