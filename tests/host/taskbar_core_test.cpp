/*
 * Checks how windows are given their taskbar identity and how satellite windows are found and
 * tracked. A title ending in a double marker makes a window a satellite, its style bits and owner
 * decide whether it needs restyling, and SatelliteBook remembers which handles were already handed
 * out. All of it runs on plain values, with no real window.
 */
#include "host/taskbar_core.h"

#include <gtest/gtest.h>

#include <set>

#include "common/fs.h"

namespace qm {
namespace {

TEST(Identity, PropertiesInWritingOrder) {
  // The command line quotes the executable, so a path with spaces stays one argument, while the
  // icon entry appends its number to the bare path.
  auto main = identityProps("C:\\Caderno\\Quillmark.exe", false);
  ASSERT_EQ(main.size(), 4u);
  const std::vector<std::pair<unsigned, std::string>> wantMain = {{2, "\"C:\\Caderno\\Quillmark.exe\""},
                                                                   {4, "Quillmark"},
                                                                   {3, "C:\\Caderno\\Quillmark.exe,-1"},
                                                                   {5, "Larkspire.Quillmark"}};
  const std::vector<std::pair<unsigned, std::string>> wantMemo = {{2, "\"C:\\Caderno\\Quillmark.exe\" --memotab"},
                                                                   {4, "memotab"},
                                                                   {3, "C:\\Caderno\\Quillmark.exe,-2"},
                                                                   {5, "Larkspire.Memotab"}};
  auto memo = identityProps("C:\\Caderno\\Quillmark.exe", true);
  // Compared by index, so a change in the order fails just as a wrong value does.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(main[i].id, wantMain[i].first);
    EXPECT_EQ(main[i].text, wantMain[i].second);
    EXPECT_EQ(memo[i].id, wantMemo[i].first);
    EXPECT_EQ(memo[i].text, wantMemo[i].second);
  }
}

TEST(Identity, ExecutableFallsBackToTheRunningOne) {
  std::set<std::string> files;
  // Captures the set by reference, so the insert below changes the answer for the second call.
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  const std::string dir = "/caderno";
  const std::string named = fs::join(dir, "Quillmark.exe");
  EXPECT_EQ(identityExe(dir, "/caderno/Quillmark-2.3.exe", exists), "/caderno/Quillmark-2.3.exe");
  files.insert(named);
  EXPECT_EQ(identityExe(dir, "/caderno/Quillmark-2.3.exe", exists), named);
}

TEST(Satellite, Marker) {
  // U+2063, an invisible separator, in UTF-8. Two of them must be the very last characters: one
  // alone, a space between them or a space after them does not count.
  const std::string sep = "\xE2\x81\xA3";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Caderno" + sep + sep, true},
      {sep + sep, true},
      {"Caderno" + sep, false},
      {"Caderno" + sep + sep + " ", false},
      {"Caderno" + sep + " " + sep, false},
      {"", false},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(isSatellite(title), want) << title;
}

TEST(Satellite, AppWindowStyle) {
  const std::vector<std::tuple<std::uint32_t, bool, std::uint32_t, bool>> cases = {
      // extended style, owner, app-window style, restyle
      {0x180, true, 0x40100, true},     // owned tool window
      {0x40000, false, 0x40000, false}, // already an app window, no owner
      {0x40000, true, 0x40000, true},   // app window with an owner
      {0x40080, false, 0x40000, true},  // both bits
      {0x0, false, 0x40000, true},
  };
  // The style clears 0x80, sets 0x40000 and keeps the other bits: 0x180 becomes 0x40100. A restyle
  // is due when that changes the value or when the window has an owner, as in the third row, where
  // the bits are already right.
  for (auto [ex, owner, style, restyle] : cases) {
    EXPECT_EQ(appWindowStyle(ex), style) << std::hex << ex;
    EXPECT_EQ(needsRestyle(ex, owner), restyle) << std::hex << ex;
  }
}

TEST(Satellite, KnownAndForgotten) {
  SatelliteBook b;
  // Each step takes the full list of current handles and returns those not in the previous list,
  // in the order given. The list then becomes the new memory, so a missing handle is forgotten at
  // once.
  EXPECT_EQ(b.step({3, 1, 2}), (std::vector<std::uintptr_t>{3, 1, 2}));
  EXPECT_EQ(b.step({1, 2, 3}), (std::vector<std::uintptr_t>{}));  // once only
  EXPECT_EQ(b.step({1, 4}), (std::vector<std::uintptr_t>{4}));    // 2 and 3 gone
  EXPECT_FALSE(b.knows(2));
  // A window that comes back (or a new one reusing its handle) is grouped again.
  EXPECT_EQ(b.step({1, 2, 4}), (std::vector<std::uintptr_t>{2}));
  // An empty list is no special case: it clears the memory.
  EXPECT_EQ(b.step({}), (std::vector<std::uintptr_t>{}));
  EXPECT_FALSE(b.knows(1));
}

}  // namespace
}  // namespace qm
