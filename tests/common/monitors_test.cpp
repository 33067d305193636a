/*
 * Checks how a list of monitors is sorted and written as JSON, how the mon number is read from an
 * address, and where a reminder window then lands. The number ties the three together: the JSON
 * gives each monitor a position counted from 1, an address carries such a number as mon, and the
 * placement picks the monitor by it. Without a usable number the primary monitor is taken.
 */
#include "common/monitors.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

monInfo mon(int x, int y, int w, int h, bool primary, const char* name, double scale = 1, int taskbar = 40) {
  monInfo m;
  m.Mon = {x, y, x + w, y + h};
  // The taskbar comes off the bottom edge only and is not multiplied by scale: a height of 1080
  // leaves a work area ending at 1040. With taskbar 0 both rectangles are equal.
  m.Work = {x, y, x + w, y + h - taskbar};
  m.Primary = primary;
  m.Name = name;
  m.Scale = scale;
  return m;
}

TEST(Monitors, ListOrderAndAnswer) {
  // Enumeration order: primary first, then a secondary on its left, then two
  // equal in both keys (they keep their order) below the primary.
  std::vector<monInfo> list = {mon(0, 0, 1920, 1080, true, "\\\\.\\DISPLAY1"),
                               mon(-1280, 200, 1280, 1024, false, "\\\\.\\DISPLAY2"),
                               mon(1920, 0, 800, 600, false, "TV-A"), mon(1920, 0, 800, 600, false, "TV-B"),
                               mon(0, -600, 800, 600, false, "\\\\.\\X\\\\.\\")};
  // Sorts by left edge, then by top edge, so the monitor at (0, -600) comes before the primary at
  // (0, 0).
  sortMonitors(list);
  // The i is the place after sorting, and h is the full height, taskbar included (1024, not 984).
  // The device prefix is dropped only at the start of a name; the same characters at the end of
  // the last monitor's name stay.
  EXPECT_EQ(jsonText(monitorsJson(list)),
            R"([{"h":1024,"i":1,"name":"DISPLAY2","primary":false,"w":1280,"x":-1280,"y":200},)"
            R"({"h":600,"i":2,"name":"X\\\\.\\","primary":false,"w":800,"x":0,"y":-600},)"
            R"({"h":1080,"i":3,"name":"DISPLAY1","primary":true,"w":1920,"x":0,"y":0},)"
            R"({"h":600,"i":4,"name":"TV-A","primary":false,"w":800,"x":1920,"y":0},)"
            R"({"h":600,"i":5,"name":"TV-B","primary":false,"w":800,"x":1920,"y":0}])");
  EXPECT_EQ(jsonText(monitorsJson({})), "[]");
}

// Zero means no usable number, while -1 comes through unchanged, so whoever uses the result must
// still check it against the list.
TEST(Monitors, MonParameter) {
  struct Row {
    const char* address;
    long long want;
  } rows[] = {
      {"http://127.0.0.1:1/lembrete.html?mon=2", 2},
      {"http://h/p?a=1&mon=3&mon=1", 3},      // the first value
      {"http://h/p?mon=x&mon=2", 0},          // the first value is not a number
      {"http://h/p?mon=%32", 2},              // escapes are decoded
      {"http://h/p?m%6Fn=2", 2},
      {"http://h/p?mon=%2B2", 2},
      {"http://h/p?mon=+2", 0},               // "+" is a blank in a query
      {"http://h/p?mon=-1", -1},
      {"http://h/p?mon=2.0", 0},
      {"http://h/p?mon= 2", 0},
      {"http://h/p?mon=", 0},
      {"http://h/p?mon", 0},
      {"http://h/p?mon=99999999999999999999", 0},  // out of range
      {"http://h/p#x?mon=2", 0},              // after a "#" only
      {"http://h/p?a=1#mon=2", 0},
      {"http://h/p?a=1#&mon=2", 0},
      {"http://h/p?a=1?mon=2", 0},            // "a" is "1?mon=2"
      {"http://h/p", 0},
      {"http://h/p?MON=2", 0},                // names match exactly
  };
  for (const Row& r : rows) EXPECT_EQ(monParam(r.address), r.want) << r.address;
}

// At scale 1 the window grows by 16 by 39 and keeps 18 pixels from the right and bottom of the
// work area: 320 + 16 = 336, 1920 - 336 - 18 = 1566, and 1040 - 239 - 18 = 783.
TEST(Monitors, ReminderPlacement) {
  const std::vector<monInfo> single = {mon(0, 0, 1920, 1080, true, "A")};
  const std::vector<monInfo> two = {mon(-1280, 0, 1280, 1024, false, "L", 1, 0), mon(0, 0, 1920, 1080, true, "P")};
  // The extras and the margin scale too: 400 + 20 = 420 wide, 250 + 48 = 298 high, margin 22.
  const std::vector<monInfo> scaled = {mon(0, 0, 1920, 1080, true, "S", 1.25)};
  const std::vector<monInfo> noPrimary = {mon(-1280, 0, 1280, 1024, false, "L", 1, 0),
                                          mon(0, 0, 1920, 1080, false, "R")};
  const std::vector<monInfo> twoPrimaries = {mon(-1280, 0, 1280, 1024, true, "L", 1, 0),
                                             mon(0, 0, 1920, 1080, true, "R")};
  struct Row {
    const char* why;
    const std::vector<monInfo>* list;
    const char* address;
    int w, h;
    ReminderRect want;
  } rows[] = {
      {"primary, scale 1", &single, "http://h/r", 320, 200, {1566, 783, 336, 239}},
      {"mon beyond the list", &single, "http://h/r?mon=2", 320, 200, {1566, 783, 336, 239}},
      {"mon 0", &two, "http://h/r?mon=0", 320, 200, {1566, 783, 336, 239}},
      {"mon below 0", &two, "http://h/r?mon=-1", 320, 200, {1566, 783, 336, 239}},
      {"mon not a number", &two, "http://h/r?mon=um", 320, 200, {1566, 783, 336, 239}},
      {"mon after #", &two, "http://h/r#mon=1", 320, 200, {1566, 783, 336, 239}},
      {"mon 1: the left monitor", &two, "http://h/r?mon=1", 320, 200, {-354, 767, 336, 239}},
      {"mon 2", &two, "http://h/r?mon=2", 320, 200, {1566, 783, 336, 239}},
      {"scale 1.25", &scaled, "http://h/r", 320, 200, {1920 - 420 - 22, 1040 - 298 - 22, 420, 298}},
      {"no primary: the first", &noPrimary, "http://h/r", 320, 200, {-354, 767, 336, 239}},
      {"two primaries: the last", &twoPrimaries, "http://h/r", 320, 200, {1566, 783, 336, 239}},
  };
  for (const Row& r : rows) {
    auto got = reminderPlacement(*r.list, r.address, r.w, r.h);
    // Stops the test here, since the lines below read through got.
    ASSERT_TRUE(got) << r.why;
    EXPECT_EQ(got->left, r.want.left) << r.why;
    EXPECT_EQ(got->top, r.want.top) << r.why;
    EXPECT_EQ(got->width, r.want.width) << r.why;
    EXPECT_EQ(got->height, r.want.height) << r.why;
  }
  // With no monitors there is nowhere to place the window, so the result is empty.
  EXPECT_FALSE(reminderPlacement({}, "http://h/r?mon=1", 320, 200));
  // whole() cuts toward zero: 1.5 x 101 = 151.5 -> 151, 16 x 1.5 = 24, 39 x 1.5 = 58.5 -> 58, 18 x 1.5 = 27.
  auto odd = reminderPlacement({mon(0, 0, 1000, 800, true, "O", 1.5, 0)}, "x", 101, 33);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width, 151 + 24);
  EXPECT_EQ(odd->height, 49 + 58);
  EXPECT_EQ(odd->left, 1000 - 175 - 27);
  EXPECT_EQ(odd->top, 800 - 107 - 27);
}

}  // namespace
}  // namespace qm
