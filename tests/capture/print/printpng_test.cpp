#include "capture/print/printpng.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"
#include "tests/capture/png/pngtestutil.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace qm {
namespace {

capImg smallImage(std::uint8_t shade) {
  capImg img;
  img.W = 5;
  img.H = 3;
  img.Pix.assign(5 * 3 * 4, shade);
  return img;
}

class PrintPng : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "qm-printpng-" + randomHex(6));
    ASSERT_TRUE(fs::makeDirs(root));
    logSetHook([this](const std::string& l) {
      std::lock_guard g(mu);
      logged.push_back(l);
    });
  }
  void TearDown() override { logSetHook(nullptr); }
  std::string monthDir() const { return fs::join(fs::join(fs::join(root, "assets"), "prints"), "2026-03"); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (auto l = fs::listDir(monthDir()))
      for (auto& e : *l) out.push_back(e.name);
    return out;
  }
  std::string root;
  std::mutex mu;
  std::vector<std::string> logged;
  const LocalTime t{2026, 3, 7, 9, 5, 4};
};

TEST(PrintPath, FormatsMonthStampAndThreeDigits) {
  EXPECT_EQ(printRelPath({2026, 3, 7, 9, 5, 4}, 7), "assets/prints/2026-03/print-20260307-090504-007.png");
  EXPECT_EQ(printRelPath({1999, 12, 31, 23, 59, 59}, 999), "assets/prints/1999-12/print-19991231-235959-999.png");
}

TEST_F(PrintPng, WritesTheImageUnderTheMonthFolder) {
  capImg img = smallImage(40);
  auto f = writePrintPNG(img, t, root);
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(std::regex_match(f->rel, std::regex(R"(assets/prints/2026-03/print-20260307-090504-\d{3}\.png)")))
      << f->rel;
  EXPECT_EQ(f->full, fs::join(monthDir(), fs::baseName(f->rel)));
  auto bytes = fs::readFile(f->full);
  ASSERT_TRUE(bytes);
  pngtest::Decoded d = pngtest::decode(*bytes);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.w, 5u);
  EXPECT_EQ(d.h, 3u);
  EXPECT_EQ(d.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
}

// Saves of the same second run side by side: every one gets a file of its
// own, none is overwritten (each file still holds the shade it was given).
// With 950 of the second's names already taken the 50 saves must share the
// last 50 between them.
TEST_F(PrintPng, FiftyConcurrentSavesInOneSecondGiveFiftyFiles) {
  constexpr int kSaves = 50;
  for (int taken : {0, 950}) {
    SCOPED_TRACE(taken);
    SetUp();
    ASSERT_TRUE(fs::makeDirs(monthDir()));
    for (int n = 0; n < taken; ++n) ASSERT_TRUE(fs::writeFile(fs::join(root, printRelPath(t, n * 1000 / taken)), "old"));
    std::vector<std::thread> threads;
    std::vector<Result<printFile>> results(kSaves, fail("não rodou"));
    for (int i = 0; i < kSaves; ++i)
      threads.emplace_back([&, i] { results[i] = writePrintPNG(smallImage(static_cast<std::uint8_t>(i)), t, root); });
    for (auto& th : threads) th.join();
    std::set<std::string> names;
    for (int i = 0; i < kSaves; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error();
      names.insert(results[i]->rel);
      auto d = pngtest::decode(fs::readFile(results[i]->full).value_or(""));
      ASSERT_EQ(d.rc, 0) << results[i]->rel;
      EXPECT_EQ(d.rgba8[0], i) << results[i]->rel;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kSaves));
    EXPECT_EQ(files().size(), static_cast<size_t>(kSaves + taken));
    if (taken) EXPECT_EQ(fs::readFile(fs::join(root, printRelPath(t, 0))).value_or(""), "old");
  }
}

// All thousand numbers of one second taken: the writer tries every name, then
// fails without touching any of them.
TEST_F(PrintPng, AFullSecondFailsWithoutOverwriting) {
  ASSERT_TRUE(fs::makeDirs(monthDir()));
  for (int n = 0; n < 1000; ++n) ASSERT_TRUE(fs::writeFile(fs::join(root, printRelPath(t, n)), "old"));
  auto f = writePrintPNG(smallImage(1), t, root);
  ASSERT_FALSE(f);
  EXPECT_EQ(fs::readFile(fs::join(root, printRelPath(t, 500))).value_or(""), "old");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(" print save: "), std::string::npos);
  // One free number is found even when random draws keep missing it.
  ASSERT_TRUE(fs::remove(fs::join(root, printRelPath(t, 613))));
  auto g = writePrintPNG(smallImage(1), t, root);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->rel, printRelPath(t, 613));
}

TEST_F(PrintPng, FailuresAreLoggedWithTheirPrefix) {
  // A file where the month folder should be.
  ASSERT_TRUE(fs::makeDirs(fs::dirName(monthDir())));
  ASSERT_TRUE(fs::writeFile(monthDir(), "x"));
  EXPECT_FALSE(writePrintPNG(smallImage(3), t, root));
  capImg broken = smallImage(3);
  broken.Pix.pop_back();
  EXPECT_FALSE(writePrintPNG(broken, t, root));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find(" print save: "), std::string::npos) << logged[0];
  EXPECT_NE(logged[1].find(" png: "), std::string::npos) << logged[1];
}

#ifndef _WIN32
// A write cut short (here by the file-size limit, as a full disk would) leaves
// no partial print behind.
TEST_F(PrintPng, AFailedWriteLeavesNoPartialFile) {
  capImg img;
  img.W = 300;
  img.H = 300;
  img.Pix.resize(300 * 300 * 4);
  for (size_t i = 0; i < img.Pix.size(); ++i) img.Pix[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto f = writePrintPNG(img, t, root);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(f);
  EXPECT_TRUE(files().empty());
}
#endif

}  // namespace
}  // namespace qm
