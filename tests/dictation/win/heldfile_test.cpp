// The worker file cannot be swapped between its digest check and its start.
#include "dictation/heldfile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/random.h"
#include "common/utf.h"
#include "dictation/vozproc.h"
#include "server/download.h"

namespace qm {
namespace {

// Checks that an open HeldFile blocks writing, deleting and renaming through Windows file sharing
// while still allowing reads, and that vozProc::start relies on this between checking the worker's
// digest and running it. The first test tries each kind of change directly, the second tries a
// swap from the hook that runs between check and start.
TEST(HeldFile, NobodyWritesDeletesOrRenamesTheFileWhileItIsHeld) {
  std::string dir = fs::join(::testing::TempDir(), "held-" + randomHex(4));
  ASSERT_TRUE(fs::makeDirs(dir));
  std::string f = fs::join(dir, "qmvoz-base.exe");
  ASSERT_TRUE(fs::writeFile(f, "conteúdo"));
  {
    auto held = HeldFile::open(f);
    ASSERT_TRUE(held) << held.error();
    // The two fallbacks differ, so two failed digests can't pass as equal.
    EXPECT_EQ(held->sha256().value_or(""), sha256File(f).value_or("x"));
    // Asks with every sharing flag set, so the refusal can only come from the sharing the held
    // handle allows, not from this call's own demands.
    HANDLE w = CreateFileW(wide(f).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    EXPECT_FALSE(DeleteFileW(wide(f).c_str()));
    EXPECT_FALSE(MoveFileExW(wide(f).c_str(), wide(f + ".old").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(fs::readFile(f).value_or(""), "conteúdo") << "a second reader is welcome";
  }
  EXPECT_TRUE(DeleteFileW(wide(f).c_str())) << "released with its owner";
}

TEST(HeldFile, TheCheckedWorkerIsTheOneThatStarts) {
  std::string dir = fs::join(::testing::TempDir(), "swap-" + randomHex(4));
  ASSERT_TRUE(fs::makeDirs(dir));
  std::string exe = fs::join(dir, "qmvoz-base.exe");
  ASSERT_TRUE(CopyFileW(wide(QM_QMVOZ_BASE).c_str(), wide(exe).c_str(), FALSE));
  std::string model = fs::join(dir, "modelo.bin");
  ASSERT_TRUE(fs::writeFile(model, fs::readFile(QM_TINY_MODEL).value_or("")));
  vozWorker w{exe, dir, sha256File(exe).value_or(""), nullptr};
  // Starts as true so that the test also fails if the hook is never called.
  bool swapped = true;
  // Between the check and the start, someone puts another program in its place.
  w.checked = [&] { swapped = CopyFileW(wide(QM_FAKEVOZ_EXE).c_str(), wide(exe).c_str(), FALSE); };
  auto p = vozProc::start(w, model);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(swapped);
  EXPECT_EQ(sha256File(exe).value_or(""), w.digest);
  std::vector<float> samples(8000, 0.0f);
  auto t = (*p)->transcribe(samples, "pt", "", false);
  ASSERT_TRUE(t) << t.error();
  // Searching backwards from position 0 tests only the beginning of the text.
  EXPECT_EQ(t->rfind("lang=", 0), std::string::npos) << "the fake worker ran: " << *t;
  (*p)->kill();
  EXPECT_EQ((*p)->exitCode(), 0);
}

}  // namespace
}  // namespace qm
