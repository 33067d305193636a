/*
 * Checks the memory blocks meant for the Windows clipboard byte by byte, and the copying of a file
 * into a folder on the PC. The block tests build small inputs, call the block builders and read
 * the result back with two little-endian readers, so they need no clipboard. The copy tests work
 * in a fresh temporary folder and collect log lines through a hook, because which failures are
 * logged is part of what they check. The hook may be called from another thread, so the collected
 * lines are kept under a mutex.
 */
#include "capture/desk/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "capture/desk/pccopy.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace qm {
namespace {

// Goes from the highest byte down, so the result does not depend on the machine's byte order: 28
// 00 00 00 (hex) gives 40. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended over the others. The caller must make sure that four bytes exist at the offset.
std::uint32_t le32(const std::string& b, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t le16(const std::string& b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(ClipboardBlocks, DibHeaderAndBottomUpRows) {
  capImg img;
  img.W = 2;
  img.H = 3;
  // Each pixel carries its own row and column in its first two bytes, so a misplaced pixel shows
  // where it came from.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) img.Pix.insert(img.Pix.end(), {std::uint8_t(y), std::uint8_t(x), 7, 255});
  auto b = dibBlock(img);
  ASSERT_TRUE(b) << b.error();
  // A 40-byte header and 2 x 3 pixels of 4 bytes each, with no padding.
  ASSERT_EQ(b->size(), 40u + 24u);
  EXPECT_EQ(le32(*b, 0), 40u);
  EXPECT_EQ(le32(*b, 4), 2u);
  EXPECT_EQ(le32(*b, 8), 3u);  // positive height: bottom-up
  EXPECT_EQ(le16(*b, 12), 1);
  EXPECT_EQ(le16(*b, 14), 32);
  for (size_t at = 16; at < 40; at += 4) EXPECT_EQ(le32(*b, at), 0u) << at;
  // Block row 0 is the image's last row (y = 2), block row 2 its first.
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 2; ++x) {
      // For row 0 and x = 1 the offset is 40 + 0 + 4 = 44, where the pixel of y = 2 and x = 1 is
      // expected. The four bytes keep their order from Pix, with no channel swapped.
      size_t at = 40 + static_cast<size_t>(row) * 8 + static_cast<size_t>(x) * 4;
      EXPECT_EQ(static_cast<unsigned char>((*b)[at]), 2 - row);
      EXPECT_EQ(static_cast<unsigned char>((*b)[at + 1]), x);
      EXPECT_EQ(static_cast<unsigned char>((*b)[at + 2]), 7);
      EXPECT_EQ(static_cast<unsigned char>((*b)[at + 3]), 255);
    }
}

// The clipboard's memory is filled in place and comes uncleared: every byte of
// the block, header zeros included, is written.
TEST(ClipboardBlocks, DibWrittenInPlaceOverwritesEveryByte) {
  capImg img;
  img.W = 3;
  img.H = 2;
  for (int i = 0; i < 6; ++i) img.Pix.insert(img.Pix.end(), {std::uint8_t(10 * i), 1, 2, 255});
  auto whole = dibBlock(img);
  ASSERT_TRUE(whole);
  auto size = dibBlockSize(img);
  ASSERT_TRUE(size);
  ASSERT_EQ(*size, whole->size());
  // 0xAA occurs nowhere in the expected block, so a byte that the writer skips shows up as a
  // difference.
  std::string inPlace(*size, '\xAA');
  writeDibBlock(img, inPlace.data());
  EXPECT_EQ(inPlace, *whole);
  capImg wrong = img;
  // One byte short: 23 where 3 x 2 x 4 = 24 are needed.
  wrong.Pix.pop_back();
  EXPECT_EQ(dibBlockSize(wrong).error(), "tamanho dos pixels não confere com a imagem");
}

TEST(ClipboardBlocks, DibRefusesWhatItCannotHold) {
  capImg empty;
  // A default image has no size, and that is refused instead of giving a bare header.
  EXPECT_FALSE(dibBlock(empty));
  capImg wrong;
  wrong.W = 2;
  wrong.H = 2;
  wrong.Pix.resize(15);
  EXPECT_FALSE(dibBlock(wrong));
  // 40,000 x 30,000 x 4 bytes does not fit 32 bits: refused before any block
  // (and before the pixel count is even looked at).
  capImg huge;
  // The product is 4,800,000,000, above the 32-bit maximum of 4,294,967,295. Calculated in 32 bits
  // it would wrap to 505,032,704 and look acceptable. Pix stays empty, so the error text also
  // shows which check comes first.
  huge.W = 40000;
  huge.H = 30000;
  auto r = dibBlock(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "imagem grande demais para a área de transferência");
}

TEST(ClipboardBlocks, UnicodeText) {
  struct Case {
    std::string in;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"olá", u"olá"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // the reader stops at the NUL
      {"\xff" "x", u"\xfffdx"},
      {"\xf0\x9f\x82\xa1", u"\U0001F0A1"},  // a playing card: a surrogate pair
  };
  for (const Case& c : cases) {
    std::string b = unicodeTextBlock(c.in);
    // The length counts UTF-16 units plus a closing NUL, two bytes each. "olá" is 3 units and
    // gives 8 bytes. The playing card is 4 bytes of UTF-8 but 2 units, and gives 6.
    ASSERT_EQ(b.size(), (c.units.size() + 1) * 2) << c.in;
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(le16(b, i * 2), c.units[i]) << c.in << " unit " << i;
    EXPECT_EQ(le16(b, c.units.size() * 2), 0);
  }
}

TEST(ClipboardBlocks, FileListKeepsOrderAndEndsWithTwoNuls) {
  std::string b = hdropBlock({"C:\\a\\ç.png", "D:\\b.txt"});
  // The first field is the offset of the list, right after the 20-byte header. The last one, at
  // 16, marks the names as wide characters.
  EXPECT_EQ(le32(b, 0), 20u);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(le32(b, 8), 0u);
  EXPECT_EQ(le32(b, 12), 0u);
  EXPECT_EQ(le32(b, 16), 1u);
  std::u16string list;
  for (size_t i = 20; i < b.size(); i += 2) list.push_back(le16(b, i));
  // The explicit length is needed because the literal has NULs inside: 10 units and a NUL, 8 units
  // and a NUL, then the NUL that ends the list, 21 in all.
  EXPECT_EQ(list, std::u16string(u"C:\\a\\ç.png\0D:\\b.txt\0\0", 21));
}

TEST(ClipboardPNG, ADecoderErrorIsReturnedAndNothingIsCopied) {
  auto r = copyPNGToClipboard("\x89PNG\r\n\x1a\n but then nothing");
  ASSERT_FALSE(r);
  // Searching with rfind at position 0 asks whether the text starts with the prefix. What follows
  // is left open, as the decoder words it.
  EXPECT_EQ(r.error().rfind("PNG inválido", 0), 0u) << r.error();
}

// --- the PC copy folder ----------------------------------------------------------

class PcCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "qm-pccopy-" + randomHex(6));
    ASSERT_TRUE(fs::makeDirs(root));
    src = fs::join(root, "print-1.png");
    ASSERT_TRUE(fs::writeFile(src, "conteúdo do print"));
    // The hook captures this, so TearDown has to remove it before the fixture is destroyed.
    logSetHook([this](const std::string& l) {
      std::lock_guard g(mu);
      logged.push_back(l);
    });
  }
  void TearDown() override { logSetHook(nullptr); }
  // Returns a copy made under the lock, so a test can go through it while other lines may still
  // arrive.
  std::vector<std::string> lines() {
    std::lock_guard g(mu);
    return logged;
  }
  std::string root, src;
  std::mutex mu;
  std::vector<std::string> logged;
};

TEST_F(PcCopy, CreatesTheFolderAndReplacesAFileOfTheSameName) {
  std::string dir = fs::join(fs::join(root, "novo"), "e mais fundo");
  ASSERT_TRUE(copyFileInto(src, dir));
  EXPECT_EQ(fs::readFile(fs::join(dir, "print-1.png")).value_or(""), "conteúdo do print");
  // The new content is shorter than the old, so a target overwritten without being truncated would
  // show the old tail.
  ASSERT_TRUE(fs::writeFile(src, "novo"));
  ASSERT_TRUE(copyFileInto(src, dir));
  EXPECT_EQ(fs::readFile(fs::join(dir, "print-1.png")).value_or(""), "novo");
  EXPECT_TRUE(lines().empty());
}

TEST_F(PcCopy, FailuresAndTheirLogLines) {
  // A source that vanished: no trace, no log line.
  std::string dir = fs::join(root, "copias");
  EXPECT_FALSE(copyFileInto(fs::join(root, "sumiu.png"), dir));
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(fs::exists(fs::join(dir, "sumiu.png")));
  // A folder that cannot be made (a file stands in its way).
  std::string blocked = fs::join(root, "arquivo");
  ASSERT_TRUE(fs::writeFile(blocked, "x"));
  EXPECT_FALSE(copyFileInto(src, fs::join(blocked, "sub")));
  // A target that cannot be created (a folder of that name).
  ASSERT_TRUE(fs::makeDirs(fs::join(fs::join(root, "alvo"), "print-1.png")));
  EXPECT_FALSE(copyFileInto(src, fs::join(root, "alvo")));
  auto l = lines();
  // One line each for the blocked folder and the blocked target. The vanished source added none.
  ASSERT_EQ(l.size(), 2u);
  for (const auto& line : l) EXPECT_NE(line.find(" cópia no PC: "), std::string::npos) << line;
}

TEST_F(PcCopy, RunsOnItsOwnTask) {
  std::string dir = fs::join(root, "fundo");
  copyToPC(src, dir);
  std::string target = fs::join(dir, "print-1.png");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the full content and not just for the file, which may already exist while it is
  // still being written. The deadline makes a copy that never comes fail below instead of hanging.
  while (fs::readFile(target).value_or("") != "conteúdo do print" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(fs::readFile(target).value_or(""), "conteúdo do print");
}

#ifndef _WIN32
// A copy cut short (the file-size limit standing in for a full disk) is
// logged and leaves no partial target.
TEST_F(PcCopy, AFailureMidwayRemovesThePartialTarget) {
  // 3 MiB against the 1 MiB limit set below, so the copy starts well and fails partway.
  ASSERT_TRUE(fs::writeFile(src, std::string(3 << 20, 'v')));
  std::string dir = fs::join(root, "cheio");
  ASSERT_TRUE(fs::makeDirs(dir));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. While it is ignored, the write past the limit returns an
  // error that the copy can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = copyFileInto(src, dir);
  // The limit applies to the whole process, so it is lifted before any check that could leave the
  // test early.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(fs::join(dir, "print-1.png")));
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find(" cópia no PC: "), std::string::npos) << l[0];
}
#endif

}  // namespace
}  // namespace qm
