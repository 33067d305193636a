// The ffmpeg download against tests/server/https_rig.py's repository: the
// fixed address, the latest release's second address, the digest, the
// archive's entry and the progress.
#include <gtest/gtest.h>

#include "capture/recorder/recprep.h"
#include "capture/recorder/recstate.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "tests/server/httpsrig.h"

namespace qm {
namespace {

// Each test starts with empty progress, no ffmpeg.exe and an existing folder for it, inside the
// rig's own directory.
class RecDownload : public test::HttpsRigTest {
 protected:
  RecDownload() : HttpsRigTest("recdownload") {}
  void SetUp() override {
    HttpsRigTest::SetUp();
    // The settings are shared by the whole process and useCase overwrites them, so they are copied
    // before any test runs and put back in TearDown.
    saved = recSettingsNow();
    app().dataDir = dir;
    (void)fs::remove(ffExe());
    ASSERT_TRUE(fs::makeDirs(ffDir()));
    std::lock_guard l(recorder().recMu);
    recorder().recProg = recProgress{};
  }
  void TearDown() override {
    recSettingsNow() = saved;
    HttpsRigTest::TearDown();
  }
  // The case name becomes part of both hosts' paths, so it alone decides which answers the rig
  // gives.
  void useCase(const std::string& c) {
    recSettingsNow().releaseHost = base + "/ff/" + c;
    recSettingsNow().apiHost = base + "/ff/" + c + "/api";
    recSettingsNow().repo = "o/r";
  }
  int pct() {
    std::lock_guard l(recorder().recMu);
    return recorder().recProg.Pct;
  }
  // Holds after success and after failure alike: neither the archive nor the half-written program
  // may stay behind under its .part name.
  bool partsGone() {
    return !fs::exists(fs::join(ffDir(), "download.zip.part")) && !fs::exists(fs::join(ffDir(), "ffmpeg.exe.part"));
  }
  recSettings saved;
};

TEST_F(RecDownload, FixedAddressGivesTheBinEntry) {
  useCase("ok");
  ASSERT_TRUE(downloadFfmpeg());
  auto exe = fs::readFile(ffExe());
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, test::payload());  // the entry under the folder's bin, not the later one
  EXPECT_EQ(pct(), 100);
  EXPECT_TRUE(partsGone());
}

// Without a length there is no total to work out a percentage from, so Pct stays 0 even when the
// download succeeds. It cannot be used as the sign of success.
TEST_F(RecDownload, NoLengthLeavesPctAtZero) {
  useCase("nolength");
  ASSERT_TRUE(downloadFfmpeg());
  EXPECT_EQ(*fs::readFile(ffExe()), test::payload());
  EXPECT_EQ(pct(), 0);
}

TEST_F(RecDownload, MismatchLeavesNothingAndTheSecondAddressIsTried) {
  useCase("mismatch");
  // Asks the fixed address alone first, so its refusal can be seen before downloadFfmpeg goes on
  // to the second one.
  auto first = downloadFfmpegFrom(fixedFfmpegURL());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "o pacote baixado não confere com o oficial — descartado por segurança");
  EXPECT_FALSE(fs::exists(ffExe()));
  EXPECT_TRUE(partsGone());

  EXPECT_EQ(latestFfmpegURL(), base + "/ff/mismatch/o/r/releases/download/second/ffmpeg-master-latest-win64-lgpl.zip");
  // Starts over from the fixed address, which fails again, and succeeds only through the latest
  // release's address.
  ASSERT_TRUE(downloadFfmpeg());
  EXPECT_EQ(*fs::readFile(ffExe()), test::payload());
  EXPECT_TRUE(partsGone());
}

TEST_F(RecDownload, EveryAddressFailing) {
  useCase("allfail");
  auto st = downloadFfmpeg();
  ASSERT_FALSE(st);
  // The overall error wraps the reason of the failed download in parentheses; the preparation test
  // below relies on the same beginning.
  EXPECT_EQ(st.error(), "download do FFmpeg falhou (o pacote baixado não confere com o oficial — descartado por "
                        "segurança)");
  EXPECT_FALSE(fs::exists(ffExe()));
  EXPECT_TRUE(partsGone());
}

// An ffmpeg.exe in a bin at the archive's root does not count: the bin has to be inside a folder.
// The digest has already passed here, so the error names the missing entry instead.
TEST_F(RecDownload, BinWithoutAFolderIsRefused) {
  useCase("nofolder");
  auto st = downloadFfmpegFrom(fixedFfmpegURL());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "ffmpeg.exe não está no pacote");
  EXPECT_FALSE(fs::exists(ffExe()));
  EXPECT_TRUE(partsGone());
}

TEST_F(RecDownload, NoReleaseDocumentMeansOnlyTheFixedAddress) {
  useCase("ok");
  EXPECT_EQ(latestFfmpegURL(), "");  // no assets
  recSettingsNow().apiHost = base + "/nowhere";
  EXPECT_EQ(latestFfmpegURL(), "");  // 404 text, not JSON
}

TEST_F(RecDownload, PreparationFailsWithTheDownloadsErrorAndResets) {
  useCase("allfail");
  recPrepare();
  // The attempt is over once recPrepare returns, so the status already shows Downloading cleared
  // and the error kept.
  recProgress p = recStatus();
  EXPECT_FALSE(p.Ready);
  EXPECT_FALSE(p.Downloading);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
  // reason open.
  EXPECT_EQ(p.Err.rfind("download do FFmpeg falhou (", 0), 0u) << p.Err;
}

}  // namespace
}  // namespace qm
