// The recorder's children with a fake ffmpeg (QM_FAKE_FFMPEG: a shell script
// natively, tests/fakes/fakeffmpeg.exe under Wine), driven by "ffmpeg.cfg"
// beside it: the probe loop, the preparation's outcomes, and the supervision
// of a recording (stop, kill, the hour, the end by itself).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/print/printconfig.h"
#include "capture/recorder/recorder.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/printlocks.h"
#include "common/hooks.h"
#include "common/json.h"
#include "common/messages.h"
#include "tests/common/eventrecorder.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Messages posted to the main window, seen by the test, with the moment each
// was posted.
struct Post {
  unsigned msg;
  std::uintptr_t w;
  Clock::time_point at;
};
struct Posts {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Post> got;
};
// Balloons shown, title and text.
std::mutex balloonMu;
std::vector<std::string> balloons;

Posts& posts() {
  static Posts p;
  return p;
}
bool recordPost(unsigned msg, std::uintptr_t w, std::intptr_t) {
  std::lock_guard l(posts().mu);
  posts().got.push_back({msg, w, Clock::now()});
  posts().cv.notify_all();
  return true;
}

class RecSupervise : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = recSettingsNow();
    root = fs::join(::testing::TempDir(), "recsup-" + std::string(::testing::UnitTest::GetInstance()
                                                                      ->current_test_info()
                                                                      ->name()));
    app().dataDir = fs::join(root, "dados");
    app().programDir = fs::join(root, "caderno com espaço");
    ASSERT_TRUE(fs::makeDirs(ffDir()));
    ASSERT_TRUE(fs::makeDirs(app().programDir));
    for (const char* f : {"calls.log", "cwd.log", "encoder.json"}) (void)fs::remove(fs::join(ffDir(), f));
    (void)fs::remove(fs::join(fs::join(app().programDir, "data"), "prints-fila.jsonl"));
    auto fake = fs::readFile(QM_FAKE_FFMPEG);
    ASSERT_TRUE(fake) << QM_FAKE_FFMPEG;
    ASSERT_TRUE(fs::writeFile(ffExe(), *fake, 0755));
    {
      std::lock_guard l(recorder().recMu);
      recorder().recProg = recProgress{};
      recorder().recChosen.reset();
      recorder().recOpenAfterPrep = false;
    }
    commonHooks().postMain = recordPost;
    recUi().balloon = [](const std::string& title, const std::string& text) {
      std::lock_guard l(balloonMu);
      balloons.push_back(title + "|" + text);
    };
    {
      std::lock_guard l(balloonMu);
      balloons.clear();
    }
    std::lock_guard l(posts().mu);
    posts().got.clear();
  }
  void TearDown() override {
    // Nothing may be left running for the next test.
    if (recIsRunning()) {
      recSettingsNow().killBase = 10ms;
      recStop();
      waitIdle();
    }
    commonHooks().postMain = nullptr;
    recUi().balloon = nullptr;
    recSettingsNow() = saved;
  }
  void config(const std::string& text) { ASSERT_TRUE(fs::writeFile(fs::join(ffDir(), "ffmpeg.cfg"), text)); }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    auto t = fs::readFile(fs::join(ffDir(), "calls.log"));
    if (!t) return out;
    size_t pos = 0;
    while (pos < t->size()) {
      size_t nl = t->find('\n', pos);
      if (nl == std::string::npos) nl = t->size();
      std::string line = t->substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      pos = nl + 1;
    }
    return out;
  }
  void ready(const recEncoder& e) {
    std::lock_guard l(recorder().recMu);
    recorder().recProg.Ready = true;
    recorder().recChosen = e;
  }
  // Waits for the end of the current recording to be handled.
  bool waitIdle(std::chrono::milliseconds limit = 20s) {
    recorderState& r = recorder();
    std::unique_lock l(r.recMu);
    return r.recEnded.wait_for(l, limit, [&] { return !r.recRunning && r.recFinishedSerial == r.recSerial; });
  }
  // Waits for a post of msg with w among those from the from-th on; the
  // moment it was posted.
  std::optional<Clock::time_point> waitPost(unsigned msg, std::uintptr_t w, std::chrono::milliseconds limit,
                                            size_t from = 0) {
    std::unique_lock l(posts().mu);
    std::optional<Clock::time_point> at;
    posts().cv.wait_for(l, limit, [&] {
      for (size_t i = from; i < posts().got.size(); ++i)
        if (posts().got[i].msg == msg && posts().got[i].w == w) {
          at = posts().got[i].at;
          return true;
        }
      return false;
    });
    return at;
  }
  size_t postCount() {
    std::lock_guard l(posts().mu);
    return posts().got.size();
  }
  std::vector<JsonOrdered> queue() {
    std::vector<JsonOrdered> out;
    auto t = fs::readFile(fs::join(fs::join(app().programDir, "data"), "prints-fila.jsonl"));
    if (!t) return out;
    size_t pos = 0;
    while (pos < t->size()) {
      size_t nl = t->find('\n', pos);
      if (auto v = jsonParseOrdered(std::string_view(*t).substr(pos, nl - pos))) out.push_back(*v);
      pos = nl == std::string::npos ? t->size() : nl + 1;
    }
    return out;
  }
  const recEncoder& x264() { return recEncoders()[5]; }
  // Waits until the running recording's file holds at least n bytes.
  bool waitVideo(std::uint64_t n = 1) {
    std::string path;
    {
      std::lock_guard l(recorder().recMu);
      path = recorder().recPath;
    }
    for (auto t0 = Clock::now(); Clock::now() - t0 < 30s; std::this_thread::sleep_for(10ms)) {
      auto st = fs::stat(path);
      if (st && st->size >= n) return true;
    }
    return false;
  }

  recSettings saved;
  std::string root;
};

std::string encOf(const std::string& call) {
  size_t at = call.find("-c:v ");
  if (at == std::string::npos) return "";
  at += 5;
  return call.substr(at, call.find(' ', at) - at);
}

TEST_F(RecSupervise, ProbeSkipsFailuresAndHangsAndTakesTheFirstZero) {
  config("probe h264_amf exit 1\nprobe h264_nvenc hang\nprobe h264_qsv exit 3\nprobe h264_mf exit 0\n"
         "probe libx264 exit 0\n");
  // The limit ends the hang, and nothing else: every other fake exits at once
  // and is seen doing so well within it, however slowly the machine starts it.
  recSettingsNow().probeLimit = 10s;
  auto t0 = Clock::now();
  recPrepare();
  auto took = Clock::now() - t0;
  recProgress p = recStatus();
  EXPECT_TRUE(p.Ready);
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.Encoder, "codificador do Windows");
  std::vector<std::string> names;
  for (const std::string& c : calls()) names.push_back(encOf(c));
  EXPECT_EQ(names, (std::vector<std::string>{"h264_amf", "h264_nvenc", "h264_qsv", "h264_mf"}));
  EXPECT_GE(took, 10s);  // the hang was waited for up to the limit, then killed
  auto enc = fs::readFile(ffEncFile());
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, encoderJson(recEncoders()[3]));
  // Each probe runs in the ffmpeg folder (optional encoder libraries load from there).
  auto cwd = fs::readFile(fs::join(ffDir(), "cwd.log"));
  ASSERT_TRUE(cwd);
  std::string want;
  for (int i = 0; i < 4; ++i) want += ffDir() + "\n";
  EXPECT_EQ(*cwd, want);
}

TEST_F(RecSupervise, EveryCandidateFailing) {
  config("");
  recPrepare();
  recProgress p = recStatus();
  EXPECT_FALSE(p.Ready);
  EXPECT_EQ(p.Err, "nenhum codificador de vídeo funcionou neste PC");
  EXPECT_EQ(calls().size(), recEncoders().size());
  EXPECT_FALSE(fs::exists(ffEncFile()));
}

TEST_F(RecSupervise, AProgramThatDoesNotStart) {
  ASSERT_TRUE(fs::writeFile(ffExe(), "isto não é um programa\n", 0644));
  recPrepare();
  recProgress p = recStatus();
  EXPECT_FALSE(p.Ready);
  EXPECT_EQ(p.Err.rfind("o FFmpeg não abriu: ", 0), 0u) << p.Err;
  std::lock_guard l(balloonMu);
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0], "Gravador de tela|Não consegui preparar o gravador: " + p.Err);
}

TEST_F(RecSupervise, EncoderFileSkipsTheProbeUnlessBroken) {
  config("probe libx264 exit 0\n");
  ASSERT_TRUE(fs::writeFile(ffEncFile(), R"({"name":"h264_nvenc","ext":"mp4","pix":"yuv420p","args":[],"desc":"d"})"));
  recPrepare();
  EXPECT_TRUE(recStatus().Ready);
  EXPECT_EQ(recStatus().Encoder, "d");
  EXPECT_TRUE(calls().empty());

  for (const char* bad : {"{não json", R"({"name":""})"}) {
    {
      std::lock_guard l(recorder().recMu);
      recorder().recProg.Ready = false;
    }
    (void)fs::remove(fs::join(ffDir(), "calls.log"));
    ASSERT_TRUE(fs::writeFile(ffEncFile(), bad));
    recPrepare();
    EXPECT_TRUE(recStatus().Ready);
    EXPECT_EQ(calls().size(), 6u) << bad;  // probed again up to libx264
    EXPECT_EQ(*fs::readFile(ffEncFile()), encoderJson(x264()));
  }
}

TEST_F(RecSupervise, PreparationAfterTheKeyAsksForTheOverlay) {
  config("probe h264_amf exit 0\n");
  {
    std::lock_guard l(recorder().recMu);
    recorder().recOpenAfterPrep = true;
  }
  test::EventRecorder ev;
  recPrepare();
  EXPECT_TRUE(waitPost(msgRecCommand, 1, 20s));
  EXPECT_EQ(ev.names(), std::vector<std::string>{"rec"});
  // Ready: a second preparation returns at once.
  EXPECT_FALSE(recPrepareBegin());
}

TEST_F(RecSupervise, StoppedRecordingIsQueued) {
  config("rec ok\n");
  ready(x264());
  test::EventRecorder ev;
  recStart(-40, 10, 201, 157, "area", "Mesa 1", "mesa.exe");
  ASSERT_TRUE(recIsRunning());
  EXPECT_TRUE(recStatus().Recording);
  std::string path = recorder().recPath;
  ASSERT_TRUE(waitVideo());
  std::vector<std::string> c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_NE(c[0].find("-offset_x -40 -offset_y 10 -video_size 200x156"), std::string::npos) << c[0];
  EXPECT_NE(c[0].find("caderno com espaço"), std::string::npos);
  // The fake has written its file; the stop sends "q" and it ends.
  recStop();
  ASSERT_TRUE(waitIdle());
  auto q = queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["mode"], "video");
  EXPECT_EQ(q[0]["w"], 200);
  EXPECT_EQ(q[0]["h"], 156);
  EXPECT_EQ(q[0]["size"], 4096);
  EXPECT_EQ(q[0]["shape"], "area");
  EXPECT_EQ(q[0]["title"], "Mesa 1");
  EXPECT_EQ(q[0]["id"].get<std::string>().substr(0, 2), "vd");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(ev.names(), (std::vector<std::string>{"rec", "print", "rec"}));
  EXPECT_TRUE(waitPost(msgRecFinished, 0, 20s));
}

TEST_F(RecSupervise, TooSmallIsDroppedAndTheChoiceKept) {
  config("rec small\n");
  ready(x264());
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(recIsRunning());
  ASSERT_TRUE(waitVideo());
  recStop();
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(recStatus().Ready);
  EXPECT_EQ(recStatus().Encoder, x264().Desc);
}

TEST_F(RecSupervise, EndingByItselfAtOnceUnprepares) {
  config("rec die\n");
  ready(x264());
  ASSERT_TRUE(fs::writeFile(ffEncFile(), encoderJson(x264())));
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(recStatus().Ready);
  EXPECT_EQ(recStatus().Encoder, "");
  EXPECT_FALSE(fs::exists(ffEncFile()));
  std::lock_guard l(balloonMu);
  EXPECT_EQ(balloons, std::vector<std::string>{"Gravador de tela|A gravação não deu certo. gdigrab: a saída não abriu"});
}

TEST_F(RecSupervise, TooNarrowOrUnpreparedRecordsNothing) {
  config("rec ok\n");
  recStart(0, 0, 640, 360, "tela", "", "");  // no encoder chosen
  ready(x264());
  recStart(0, 0, 63, 360, "area", "", "");
  recStart(0, 0, 640, 63, "area", "", "");
  recStart(0, 0, 101, 57, "area", "", "");  // 100 x 56: under the floor once even
  EXPECT_FALSE(recIsRunning());
  EXPECT_TRUE(calls().empty());
}

TEST_F(RecSupervise, IgnoringQIsKilledAfterTheGrace) {
  config("rec ignoreq\n");
  ready(x264());
  recSettingsNow().killBase = 300ms;
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(waitVideo());
  auto t0 = Clock::now();
  recStop();
  ASSERT_TRUE(waitIdle());
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 280ms);
  EXPECT_EQ(queue().size(), 1u);  // judged as usual once killed
}

TEST_F(RecSupervise, ALongVideoGetsMoreGraceBeforeTheKill) {
  // 21 MiB at the stop: one whole 20 MiB adds a second.
  config("rec big\n");
  ready(x264());
  recSettingsNow().killBase = 200ms;
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(waitVideo(22020096));
  auto t0 = Clock::now();
  recStop();
  ASSERT_TRUE(waitIdle());
  EXPECT_GE(Clock::now() - t0, 1150ms);
}

TEST_F(RecSupervise, TheHourStopsOnlyItsOwnRecording) {
  config("rec ok\n");
  ready(x264());
  const auto hour = 2s;
  recSettingsNow().hourLimit = hour;
  auto startedAt = [] {
    std::lock_guard l(recorder().recMu);
    return recorder().recStartedAt;
  };
  recStart(0, 0, 640, 360, "tela", "", "");
  std::shared_ptr<ChildProcess> first;
  {
    std::lock_guard l(recorder().recMu);
    first = recorder().recCmd;
  }
  ASSERT_TRUE(first);
  auto firstAt = startedAt();
  ASSERT_TRUE(waitVideo());
  recStop();
  ASSERT_TRUE(waitIdle());
  // Stopped before its hour, the first recording's hour must not stop the
  // second. On a machine so slow that the first one reached its own hour
  // (and was rightly asked to stop), its tasks end before the second starts,
  // so that their post is not taken for the second's.
  if (Clock::now() - firstAt >= hour) {
    auto until = Clock::now() + 20s;
    while (first.use_count() > 1 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(first.use_count(), 1) << "the first recording's tasks ended";
  }
  first.reset();
  size_t before = postCount();
  recStart(0, 0, 640, 360, "tela", "", "");
  auto secondAt = startedAt();
  ASSERT_TRUE(waitVideo());
  auto stopAsked = waitPost(msgRecCommand, 2, hour + 20s, before);
  ASSERT_TRUE(stopAsked);
  // Measured from the second recording's own start: not the first one's hour.
  EXPECT_GE(*stopAsked - secondAt, hour);
  recStop();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(queue().size(), 2u);
}

TEST_F(RecSupervise, ShutdownFinishesAndQueuesTheVideo) {
  config("rec ok\n");
  ready(x264());
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(waitVideo());
  recShutdown();
  EXPECT_FALSE(recIsRunning());
  EXPECT_EQ(queue().size(), 1u);
}

// The end of the program (the session's end among them) waits for a
// recording whose ffmpeg ended by itself a moment before: it is no longer
// running, but its video is not queued yet.
TEST_F(RecSupervise, TheEndWaitsForARecordingThatHasJustEndedByItself) {
  config("rec ok\n");
  ready(x264());
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(waitVideo());
  std::shared_ptr<ChildProcess> p;
  Clock::time_point startedAt;
  {
    std::lock_guard l(recorder().recMu);
    p = recorder().recCmd;
    startedAt = recorder().recStartedAt;
  }
  ASSERT_TRUE(p);
  // Past the first 3 s an end without a stop keeps its video.
  std::this_thread::sleep_until(startedAt + 3s + 100ms);
  std::optional<std::uint64_t> serial;
  {
    // The queue is busy: the end is handled up to its queue line and waits there.
    std::unique_lock queueBusy(printsQueueMu());
    p->kill();
    p.reset();
    for (auto t0 = Clock::now(); recIsRunning() && Clock::now() - t0 < 20s;) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(recIsRunning());
    serial = recStopForEnd();
    ASSERT_TRUE(serial) << "the end must wait for the video's line";
    EXPECT_FALSE(recEndHandled(*serial));
    EXPECT_TRUE(queue().empty());
  }
  for (auto t0 = Clock::now(); !recEndHandled(*serial) && Clock::now() - t0 < 20s;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(recEndHandled(*serial));
  auto q = queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]["mode"], "video");
  // Handled, nothing is left to wait for.
  EXPECT_FALSE(recStopForEnd());
}

}  // namespace
}  // namespace qm
