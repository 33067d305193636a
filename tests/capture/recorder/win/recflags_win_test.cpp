// How the recorder starts ffmpeg on Windows, as tests/fakes/fakeffmpeg.exe
// notes it: the probe at normal priority with null streams, the recording
// below normal with a stdin pipe and a collected stderr; both without a
// console and in a kill-on-close job.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/recorder/recorder.h"
#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/utf.h"

namespace qm {
namespace {

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  auto t = fs::readFile(path);
  if (!t) return out;
  size_t pos = 0;
  while (pos < t->size()) {
    size_t nl = t->find('\n', pos);
    if (nl == std::string::npos) nl = t->size();
    out.push_back(t->substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(RecStartFlags, ProbeAndRecording) {
  std::string root = fs::join(::testing::TempDir(), "recflags");
  app().dataDir = fs::join(root, "dados");
  app().programDir = fs::join(root, "caderno");
  ASSERT_TRUE(fs::makeDirs(ffDir()));
  for (const char* f : {"flags.log", "cwd.log", "calls.log", "encoder.json"}) (void)fs::remove(fs::join(ffDir(), f));
  auto fake = fs::readFile(QM_FAKE_FFMPEG);
  ASSERT_TRUE(fake);
  ASSERT_TRUE(fs::writeFile(ffExe(), *fake));
  ASSERT_TRUE(fs::writeFile(fs::join(ffDir(), "ffmpeg.cfg"), "probe h264_amf exit 0\nrec ok\n"));

  recPrepare();
  ASSERT_TRUE(recStatus().Ready) << recStatus().Err;
  recStart(0, 0, 640, 360, "tela", "", "");
  ASSERT_TRUE(recIsRunning());
  std::vector<std::string> flags;
  for (int i = 0; i < 3000 && (flags = lines(fs::join(ffDir(), "flags.log"))).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0], "prio=32 console=0 in=char out=char err=char job=1");     // the probe
  EXPECT_EQ(flags[1], "prio=16384 console=0 in=pipe out=char err=pipe job=1");  // the recording
  for (const std::string& cwd : lines(fs::join(ffDir(), "cwd.log")))
    EXPECT_TRUE(iequalsAscii(cwd, ffDir())) << cwd;
  recStop();
  // Until the end has been handled, not only noted: the supervising task is
  // still at work (queue, events) after the recording stops running, and it
  // must not meet the program's exit.
  recorderState& r = recorder();
  std::unique_lock l(r.recMu);
  EXPECT_TRUE(r.recEnded.wait_for(l, std::chrono::seconds(30),
                                  [&] { return !r.recRunning && r.recFinishedSerial == r.recSerial; }));
}

}  // namespace
}  // namespace qm
