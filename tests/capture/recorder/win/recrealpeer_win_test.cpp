// The recorder with the real ffmpeg under Wine: the preparation downloads the
// archive from the HTTPS rig's repository, checks it, extracts ffmpeg.exe and
// probes the encoders; a recording of the Xvfb screen through the Windows
// pipe ("q") gives a queued video; an area off every screen makes ffmpeg end
// by itself, which unprepares the recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/recorder/recorder.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/json.h"
#include "tests/server/httpsrig.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

class RecRealPeer : public test::HttpsRigTest {
 protected:
  RecRealPeer() : HttpsRigTest("recreal ção") {}
  void SetUp() override {
    HttpsRigTest::SetUp();
    app().dataDir = fs::join(dir, "dados");
    app().programDir = fs::join(dir, "caderno com espaço");
    ASSERT_TRUE(fs::makeDirs(app().programDir));
    // From nothing: no ffmpeg, no choice, no queue.
    for (const std::string& f : {ffExe(), ffEncFile(), fs::join(fs::join(app().programDir, "data"), "prints-fila.jsonl")})
      (void)fs::remove(f);
    {
      std::lock_guard l(recorder().recMu);
      recorder().recProg = recProgress{};
      recorder().recChosen.reset();
    }
    recSettingsNow().releaseHost = base + "/ff/real";
    recSettingsNow().apiHost = base + "/ff/real/api";
    recSettingsNow().repo = "o/r";
  }
  bool waitEnd(std::chrono::seconds limit) {
    recorderState& r = recorder();
    std::unique_lock l(r.recMu);
    return r.recEnded.wait_for(l, limit, [&] { return !r.recRunning && r.recFinishedSerial == r.recSerial; });
  }
};

TEST_F(RecRealPeer, DownloadProbeRecordAndAnEndByItself) {
  auto t0 = Clock::now();
  recPrepare();
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  recProgress p = recStatus();
  ASSERT_TRUE(p.Ready) << p.Err;
  EXPECT_EQ(p.Pct, 100);
  EXPECT_EQ(p.Encoder, "processador (x264)");
  EXPECT_EQ(*fs::readFile(ffEncFile()), encoderJson(recEncoders()[5]));
  EXPECT_FALSE(fs::exists(fs::join(ffDir(), "download.zip.part")));
  std::printf("preparation (download, check, extract, probe): %.1f s\n", took);

  recStart(100, 100, 640, 360, "area", "", "");
  ASSERT_TRUE(recIsRunning());
  std::string path = recorder().recPath;
  for (auto s = Clock::now(); !fs::exists(path) && Clock::now() - s < std::chrono::seconds(10);)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // two seconds of video
  recStop();
  ASSERT_TRUE(waitEnd(std::chrono::seconds(20)));
  auto q = fs::readFile(fs::join(fs::join(app().programDir, "data"), "prints-fila.jsonl"));
  ASSERT_TRUE(q) << "no video was queued";
  auto rec = jsonParse(q->substr(0, q->find('\n')));
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["mode"], "video");
  EXPECT_EQ((*rec)["w"], 640);
  EXPECT_GE((*rec)["size"].get<std::int64_t>(), 2000);
  EXPECT_GE((*rec)["dur"].get<double>(), 2.0);
  auto head = fs::readFile(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->substr(4, 4), "ftyp");  // an mp4 whose index was moved to the front
  EXPECT_NE(head->substr(0, 4096).find("moov"), std::string::npos);

  // Far off every screen: gdigrab refuses, ffmpeg ends at once with its reason.
  recStart(40000, 40000, 640, 360, "area", "", "");
  ASSERT_TRUE(waitEnd(std::chrono::seconds(20)));
  EXPECT_FALSE(recStatus().Ready);
  EXPECT_FALSE(fs::exists(ffEncFile()));
}

}  // namespace
}  // namespace qm
