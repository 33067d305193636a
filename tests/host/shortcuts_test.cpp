/*
 * Checks the shortcut bytes that buildLnk produces and the one-time run that writes such shortcuts
 * to disk. The first tests take the format apart by offset: a 76-byte header, the LinkInfo block,
 * the optional strings and a four-byte end. The fixture then points ensureSaleShortcutsIn at
 * temporary folders and compares the files with buildLnk's own output, so the format tests carry
 * the weight for both. A marker file in the data folder links one run to the next: once it exists,
 * a run writes nothing.
 */
#include "host/shortcuts.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/fs.h"
#include "common/log.h"
#include "common/random.h"

namespace qm {
namespace {

// Reads four bytes in little-endian order, starting from the highest: D6 00 00 00 gives 0xD6. The
// cast to unsigned char stops bytes from 0x80 up from being sign-extended into the upper bits.
std::uint32_t u32(const std::string& b, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16at(const std::string& b, size_t at) {
  return std::uint16_t(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// 18 characters, which gives the sizes used below: A = 18 + 1 = 19 bytes with its terminator, and
// U = 2 * 18 + 2 = 38 bytes in UTF-16.
const std::string kExe = "C:\\Q\\Quillmark.exe";
const std::string kDesc = "Quillmark - caderno de estudo de poker";

TEST(BuildLnk, NotebookShortcutByteForByte) {
  std::string b = buildLnk(kExe, "", "C:\\Q", kDesc, 0, kExe);
  // 76 header + 113 LinkInfo + 78 description + 10 working folder + 38 icon file + 4 end = 319.
  // Each string costs 2 bytes of length plus 2 per character.
  ASSERT_EQ(b.size(), 319u);
  // Header.
  const std::string header =
      std::string("\x4C\0\0\0", 4) + std::string("\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16) +
      std::string("\xD6\0\0\0", 4) + std::string("\x20\0\0\0", 4) + std::string(28, '\0') +
      std::string("\0\0\0\0", 4) + std::string("\x01\0\0\0", 4) + std::string(12, '\0');
  EXPECT_EQ(b.substr(0, 76), header);
  // LinkInfo: A = 19, U = 38.
  const std::vector<std::pair<size_t, std::uint32_t>> fields = {
      {0, 113}, {4, 36}, {8, 1}, {12, 36}, {16, 53}, {20, 0}, {24, 72}, {28, 73}, {32, 111},
      {36, 17}, {40, 3}, {44, 0}, {48, 16}};
  // Offsets count from the start of LinkInfo and follow from each other: 36 + 17 = 53 for the
  // one-byte path, 53 + 19 = 72 for its empty suffix, 73 for the UTF-16 path, 73 + 38 = 111 for
  // the second empty suffix, and 111 + 2 = 113 for the whole block.
  for (auto [off, want] : fields) EXPECT_EQ(u32(b, 76 + off), want) << "LinkInfo +" << off;
  EXPECT_EQ(b[76 + 52], '\0');
  // Two zeros follow the path: its own terminator, then the empty suffix at offset 72.
  EXPECT_EQ(b.substr(76 + 53, 20), kExe + std::string(2, '\0'));
  EXPECT_EQ(b.substr(76 + 73, 38), lnkUTF16(kExe) + std::string(2, '\0'));
  EXPECT_EQ(b.substr(76 + 111, 2), std::string(2, '\0'));
  // StringData: description, working folder, icon file; then the terminal block.
  size_t at = 76 + 113;
  for (const std::string& s : {kDesc, std::string("C:\\Q"), kExe}) {
    // The length counts UTF-16 units, not bytes, and no terminator follows the text. For these
    // ASCII strings the units equal s.size().
    EXPECT_EQ(u16at(b, at), s.size()) << s;
    EXPECT_EQ(b.substr(at + 2, 2 * s.size()), lnkUTF16(s)) << s;
    at += 2 + 2 * s.size();
  }
  // The walk must stop exactly four bytes before the end, which rules out a stray string or
  // padding.
  EXPECT_EQ(at + 4, b.size());
  EXPECT_EQ(u32(b, at), 0u);
}

TEST(BuildLnk, FlagsAndSizesByPresentStrings) {
  struct Case {
    std::string args, desc;
    int icon;
    std::uint32_t flags;
    size_t size;
  };
  // 0xD2 is the base; a description adds 0x04 and arguments add 0x20, so both give 0xF6. The sizes
  // follow the strings: "--memotab" adds 2 + 2 * 9 = 20, and dropping kDesc saves 2 + 2 * 38 = 78.
  const std::vector<Case> cases = {
      {"", kDesc, 0, 0xD6, 319},
      {"--memotab", "memotab - bloco de notas do Quillmark", 1, 0xF6, 337},
      {"", "", 0, 0xD2, 319 - 78},
      {"--memotab", "", -3, 0xF2, 319 - 78 + 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + "|" + c.desc);
    std::string b = buildLnk(kExe, c.args, "C:\\Q", c.desc, c.icon, kExe);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(u32(b, 20), c.flags);
    // The icon index is signed, so -3 has to survive the trip through the unsigned field.
    EXPECT_EQ(static_cast<std::int32_t>(u32(b, 56)), c.icon);
    if (!c.args.empty()) {
      // Arguments come after the working folder, before the icon file.
      size_t at = 76 + 113 + (c.desc.empty() ? 0 : 2 + 2 * c.desc.size()) + 10;
      EXPECT_EQ(u16at(b, at), c.args.size());
      EXPECT_EQ(b.substr(at + 2, 2 * c.args.size()), lnkUTF16(c.args));
    }
  }
}

TEST(BuildLnk, CharactersBeyondAsciiInThePaths) {
  struct Case {
    std::string target, oneByte;
    size_t units;
  };
  const std::vector<Case> cases = {
      {"C:\\Ação\\Quillmark.exe", "C:\\A??o\\Quillmark.exe", 21},
      // A character outside the BMP is one "?" and two UTF-16 units.
      {"C:\\\xF0\x9F\x82\xA1\\q.exe", "C:\\?\\q.exe", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oneByte);
    std::string b = buildLnk(c.target, "", "C:\\", "", 0, c.target);
    // The two copies of the path differ in length here: a is the one-byte form and u the UTF-16
    // form, both with terminators. For the first case a = 22 and u = 44, so the block takes 56 +
    // 22 + 44 = 122 bytes.
    const size_t a = c.oneByte.size() + 1, u = 2 * c.units + 2;
    EXPECT_EQ(u32(b, 76), 56 + a + u);
    EXPECT_EQ(b.substr(76 + 53, a), c.oneByte + std::string(1, '\0'));
    EXPECT_EQ(b.substr(76 + 54 + a, u), lnkUTF16(c.target) + std::string(2, '\0'));
    EXPECT_EQ(u32(b, 76 + 28), 54 + a);
    EXPECT_EQ(u32(b, 76 + 32), 54 + a + u);
  }
  // The second character, U+1F0A1, becomes the surrogate pair D83C DCA1, low byte first. The
  // explicit length 6 is needed because the expected bytes contain a zero.
  EXPECT_EQ(lnkUTF16("ç\xF0\x9F\x82\xA1"), std::string("\xE7\x00\x3C\xD8\xA1\xDC", 6));
}

// The one-time shortcuts over temporary folders.
class OneTime : public ::testing::Test {
 public:
  void SetUp() override {
    logged.clear();
    // A random root means no marker from an earlier run can suppress the shortcuts.
    root = fs::join(::testing::TempDir(), "atalhos-" + randomHex(6));
    d.dataDir = fs::join(root, "dados");
    d.desktop = fs::join(root, "Desktop");
    d.programs = fs::join(root, "Programs");
    d.exe = fs::join(fs::join(root, "Caderno"), "Quillmark.exe");
    for (const auto& f : {d.dataDir, d.desktop, d.programs}) ASSERT_TRUE(fs::makeDirs(f));
    // Keeps only the lines about shortcuts and cuts their first 9 characters, so that the tests
    // can compare the rest exactly.
    logSetHook([this](const std::string& l) {
      if (l.find("atalhos") != std::string::npos) logged.push_back(l.substr(9));
    });
  }
  // The hook captures this, so it must be gone before the fixture is destroyed.
  void TearDown() override { logSetHook(nullptr); }
  std::string desk() { return fs::join(d.desktop, "Quillmark.lnk"); }
  std::string prog() { return fs::join(d.programs, "Quillmark.lnk"); }
  std::string memo() { return fs::join(d.programs, "memotab.lnk"); }
  std::string marker() { return fs::join(d.dataDir, "atalhos-zip-v1.ok"); }

  std::string root;
  ShortcutDeps d;
  std::vector<std::string> logged;
};

TEST_F(OneTime, FirstStartWritesThreeAndTheMarkerThenNothing) {
  EXPECT_EQ(ensureSaleShortcutsIn(d), 3);
  std::string dir = fs::dirName(d.exe);
  EXPECT_EQ(*fs::readFile(desk()), buildLnk(d.exe, "", dir, kDesc, 0, d.exe));
  EXPECT_EQ(*fs::readFile(prog()), buildLnk(d.exe, "", dir, kDesc, 0, d.exe));
  EXPECT_EQ(*fs::readFile(memo()),
            buildLnk(d.exe, "--memotab", dir, "memotab - bloco de notas do Quillmark", 1, d.exe));
  EXPECT_EQ(*fs::readFile(marker()), "ok");
  EXPECT_EQ(logged, (std::vector<std::string>{"atalhos criados: 3\n"}));
  // A second start: silent, and deleted shortcuts stay deleted.
  ASSERT_TRUE(fs::remove(desk()));
  // -1 means the run was skipped because of the marker. A run that goes ahead but writes nothing
  // returns 0.
  EXPECT_EQ(ensureSaleShortcutsIn(d), -1);
  EXPECT_FALSE(fs::exists(desk()));
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(OneTime, CasesThatWriteLessOrNothing) {
  struct Case {
    const char* name;
    std::function<void(OneTime&)> prepare;
    int count;
    bool marker;
  };
  // The desktop gets one shortcut and Programs two, so losing the desktop one leaves 2 and losing
  // Programs leaves 1. Even a run that writes none sets the marker.
  const std::vector<Case> cases = {
      {"an existing desktop shortcut is kept", [](OneTime& t) { ASSERT_TRUE(fs::writeFile(t.desk(), "meu")); }, 2,
       true},
      {"Programs unknown", [](OneTime& t) { t.d.programs.clear(); }, 1, true},
      {"no folder known", [](OneTime& t) { t.d.programs.clear(), t.d.desktop.clear(); }, 0, true},
      {"Desktop missing on disk: the write fails", [](OneTime& t) { t.d.desktop = fs::join(t.root, "nada"); }, 2, true},
      {"from a temporary folder", [](OneTime& t) { t.d.fromTemp = true; }, -1, false},
      {"no executable path", [](OneTime& t) { t.d.exe.clear(); }, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs fresh folders, because the marker left by the previous one would turn its
    // result into -1.
    TearDown();
    SetUp();
    c.prepare(*this);
    EXPECT_EQ(ensureSaleShortcutsIn(d), c.count);
    EXPECT_EQ(fs::exists(marker()), c.marker);
    if (c.count < 0) EXPECT_TRUE(logged.empty());
    else EXPECT_EQ(logged, (std::vector<std::string>{"atalhos criados: " + std::to_string(c.count) + "\n"}));
  }
  TearDown();
  SetUp();
  ASSERT_TRUE(fs::writeFile(desk(), "meu"));
  ensureSaleShortcutsIn(d);
  EXPECT_EQ(*fs::readFile(desk()), "meu");
}

}  // namespace
}  // namespace qm
