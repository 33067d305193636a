// The bubble's images and frames: tint, box scaler, blending, the embedded
// set, the caches and the composition of a frame.
#include "capture/bubble/bubblepaint.h"

#include <gtest/gtest.h>

#include "capture/bubble/bubbleassets.h"
#include "capture/bubble/bubblemenu.h"

namespace qm {
namespace {

// Source images are RGBA, row by row, while the scaler and the frames below use BGRA; the channel
// offsets in the checks differ accordingly.
rgbaImg pixels(std::vector<std::uint8_t> px, int w, int h) { return rgbaImg{w, h, std::move(px)}; }

// Tinting scales the new colour by the pixel's green over 197, cut to whole numbers, and keeps
// alpha. The darker green 100 gives 59 * 100 / 197 = 29, 130 * 100 / 197 = 65 and 246 * 100 / 197
// = 124. White and the pale green stay as they are.
TEST(BubbleTint, OnlyAHashAndSixHexDigitsOtherThanTheArtworkGreen) {
  // The artwork green, a darker green, white, and a pale green just short of
  // the rule (green 30 above red).
  const rgbaImg art = pixels({34, 197, 94, 255, 10, 100, 10, 200, 255, 255, 255, 255, 100, 130, 100, 255}, 4, 1);
  struct Case {
    const char* colour;
    bool changes;
  } cases[] = {{"#22c55e", false}, {"#22C55E", false}, {"#3b82f6", true}, {"#3B82F6", true},
               {"3b82f6", false},  {"", false},        {"#3b82f", false}, {"#3b82fg", false}};
  for (const Case& c : cases) {
    rgbaImg img = art;
    bubRecolor(img, c.colour);
    // Malformed colours and the artwork green in either case must leave the image identical, byte
    // for byte.
    if (!c.changes) {
      EXPECT_EQ(img.px, art.px) << c.colour;
      continue;
    }
    const std::vector<std::uint8_t> want = {59, 130, 246, 255, 29, 65, 124, 200, 255, 255, 255, 255, 100, 130, 100, 255};
    EXPECT_EQ(img.px, want) << c.colour;
  }
}

TEST(BubbleScale, BoxAveragesIntoPremultipliedBGRA) {
  // Red and blue opaque over two transparent pixels: one quarter each.
  rgbaImg sq = pixels({255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2);
  // Colours are weighted by alpha before averaging: 255 / 4 is cut to 63 for blue and red, and
  // alpha is 510 / 4 = 127.
  EXPECT_EQ(bubBoxScale(sq, 1, 1), (std::vector<std::uint8_t>{63, 0, 63, 127}));
  // Premultiplied, blue first.
  rgbaImg one = pixels({200, 100, 50, 128}, 1, 1);
  // Enlarging repeats the source pixel. The colours are multiplied by 128 / 255: 50 gives 25, 100
  // gives 50 and 200 gives 100.
  EXPECT_EQ(bubBoxScale(one, 2, 1), (std::vector<std::uint8_t>{25, 50, 100, 128, 25, 50, 100, 128}));
  // Three columns into two: the first box takes column 0, the second 1 and 2.
  rgbaImg row = pixels({0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}, 3, 1);
  EXPECT_EQ(bubBoxScale(row, 2, 1), (std::vector<std::uint8_t>{0, 0, 0, 255, 127, 127, 127, 255}));
  // Fully transparent stays zero, not a division by zero.
  EXPECT_EQ(bubBoxScale(pixels({9, 9, 9, 0}, 1, 1), 1, 1), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // A zero or negative side gives an empty result instead of an allocation of a nonsensical size.
  EXPECT_TRUE(bubBoxScale(one, 0, 3).empty());
  EXPECT_TRUE(bubBoxScale(one, 3, -1).empty());
}

TEST(BubbleBlit, SourceOverWithOpacityAndClipping) {
  std::vector<std::uint8_t> buf = {0, 0, 100, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 2 x 2
  std::vector<std::uint8_t> src = {0, 50, 0, 128};
  bubBlit(buf, 2, &src, 1, 1, 0.5, 0, 0);
  // At half opacity the source counts as green 25 and alpha 64. The red below keeps (255 - 64) /
  // 255 of its 100, 74.9 cut to 74, and alpha adds up to 64 + 191 = 255.
  EXPECT_EQ((std::vector<std::uint8_t>(buf.begin(), buf.begin() + 4)), (std::vector<std::uint8_t>{0, 25, 74, 255}));
  // Opaque at full opacity copies; outside the buffer is clipped.
  std::vector<std::uint8_t> sq = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  std::vector<std::uint8_t> clip(16, 0);
  // At (-1, 1) the source's left column falls off the left edge and its lower row off the bottom.
  // What remains is its top right pixel, 4 5 6, landing at column 0 of row 1.
  bubBlit(clip, 2, &sq, 2, 2, 1.0, -1, 1);
  EXPECT_EQ(clip, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 255, 0, 0, 0, 0}));
  std::vector<std::uint8_t> same = clip;
  // Zero opacity and a missing source both have to leave the buffer alone.
  bubBlit(clip, 2, &sq, 2, 2, 0, 0, 0);
  bubBlit(clip, 2, nullptr, 2, 2, 1, 0, 0);
  EXPECT_EQ(clip, same);
}

TEST(BubbleImages, TheEmbeddedSetDecodes) {
  const std::vector<std::string> paths = bubbleAssetPaths();
  // Ten keys with two button images and one label each make 30, plus the two centres.
  ASSERT_EQ(paths.size(), 32u);
  bubImages imgs(bubbleAssetBytes);
  const std::pair<const char*, int> labels[] = {{"book", 270}, {"crop", 336},  {"draw", 276},  {"equity", 241},
                                                {"images", 220}, {"rec", 240}, {"screen", 313}, {"stop", 270},
                                                {"video", 227}, {"window", 391}};
  for (auto [key, width] : labels) {
    for (std::string name : {std::string("btn-") + key, std::string("btn-") + key + "-h"}) {
      const rgbaImg* b = imgs.asset(name);
      ASSERT_TRUE(b) << name;
      EXPECT_EQ(b->w, 128);
      EXPECT_EQ(b->h, 128);
    }
    const rgbaImg* l = imgs.asset(std::string("lbl-") + key);
    ASSERT_TRUE(l) << key;
    EXPECT_EQ(l->w, width) << key;
    EXPECT_EQ(l->h, 71) << key;
  }
  for (const char* c : {"center", "center-rec"}) {
    const rgbaImg* img = imgs.asset(c);
    ASSERT_TRUE(img) << c;
    EXPECT_EQ(img->w, 256);
    // Transparent corners, opaque artwork green in the middle band.
    EXPECT_EQ(img->px[3], 0);
  }
  EXPECT_FALSE(imgs.asset("btn-nada"));
  // The byte lookup wants the exact stored path, unlike asset(), which takes the short name.
  EXPECT_FALSE(bubbleAssetBytes("bubble_assets/center"));
}

// The counting loader shows when an image is really read again: a repeated asset() returns the
// same pointer without a load, and a change of tint forces a new one.
TEST(BubbleImages, CachesAndTint) {
  int loads = 0;
  bubImages imgs([&](const std::string& p) {
    ++loads;
    return bubbleAssetBytes(p);
  });
  const rgbaImg* a = imgs.asset("center");
  ASSERT_TRUE(a);
  // Green of the pixel at row 128, column 40 of the 256 wide image. It is copied now because
  // setTint empties the cache that the pointer leads into.
  const std::uint8_t green = a->px[(128 * 256 + 40) * 4 + 1];
  EXPECT_EQ(imgs.asset("center"), a);
  EXPECT_EQ(loads, 1);
  ASSERT_TRUE(imgs.scaled("center", 10, 10));
  EXPECT_EQ(imgs.scaledCount(), 1u);
  imgs.setTint("#22c55e");
  EXPECT_EQ(imgs.scaledCount(), 0u) << "a new tint empties both caches";
  imgs.setTint("#0000ff");
  const rgbaImg* blue = imgs.asset("center");
  // The second load comes from the asset() call after the tints: neither setTint nor scaling the
  // cached image read the file again.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(blue->px[(128 * 256 + 40) * 4 + 1], 0);
  // Pure blue scaled by the old green over 197, capped at 255 for pixels brighter than the artwork
  // green.
  EXPECT_EQ(blue->px[(128 * 256 + 40) * 4 + 2], std::min(255, 255 * green / 197));
  // More than 120 scaled entries: emptied before the next is stored.
  for (int s = 1; s <= 121; ++s) imgs.scaled("center", s, s);
  EXPECT_EQ(imgs.scaledCount(), 121u);
  imgs.scaled("center", 200, 200);
  EXPECT_EQ(imgs.scaledCount(), 1u);
  // An empty size and an unknown name both give null, so callers have to check before drawing.
  EXPECT_FALSE(imgs.scaled("center", 0, 5));
  EXPECT_FALSE(imgs.scaled("nada", 5, 5));
}

const std::vector<monInfo> kScreen = [] {
  monInfo m;
  m.Mon = {0, 0, 1920, 1080};
  m.Work = {0, 0, 1920, 1040};
  m.Primary = true;
  return std::vector<monInfo>{m};
}();

// With no position file the size is 58 and the window 206 pixels wide. Placed at the work area's
// centre, the fan opens straight upwards, which the pixel positions below rely on.
bubbleState restingAt96() {
  bubbleState b;
  bubLoadPos(b, std::nullopt);
  b.CX = 960;
  b.CY = 520;
  bubbleLayout(b, kScreen, bubKeys({}, false));
  return b;
}

// The smallest rectangle holding every pixel where a and b differ.
struct Box {
  // The limits start inside out: the first differing pixel sets all four, and two equal images
  // leave x1 below x0.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Both buffers must hold side * side pixels of four bytes; a difference in any channel counts,
// alpha included.
Box diffBox(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int side) {
  Box r;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      size_t i = (static_cast<size_t>(y) * side + x) * 4;
      if (std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i)) continue;
      r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y), r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
    }
  return r;
}

TEST(BubbleFrame, AtRestOnlyTheCentreAt62Percent) {
  bubImages imgs(bubbleAssetBytes);
  bubbleState b = restingAt96();
  ASSERT_EQ(b.W, 206);
  auto buf = bubCompose(b, false, 0, imgs);
  ASSERT_EQ(buf.size(), 206u * 206 * 4);
  // Compared with an all-zero frame, the box shows where anything was drawn at all.
  Box lit = diffBox(buf, std::vector<std::uint8_t>(buf.size(), 0), 206);
  // 38 pixels from int(103 - 19.14) = 83.
  EXPECT_GE(lit.x0, 83);
  EXPECT_GE(lit.y0, 83);
  EXPECT_LE(lit.x1, 83 + 37);
  EXPECT_LE(lit.y1, 83 + 37);
  // The four limits alone would also accept a far smaller image, so a minimum width is asked for
  // too.
  EXPECT_GT(lit.x1 - lit.x0, 30);
  const std::uint8_t* mid = &buf[(103 * 206 + 90) * 4];
  // 62 % of 256 rounds to 159, so an opaque pixel ends at 255 * 159 / 256, cut to 158. With 40 %
  // the factor is 102 and the result 101.
  EXPECT_EQ(mid[3], (255 * 159) >> 8) << "62 %";
  // The configured idle opacity, and a value outside 15..100 falls back.
  EXPECT_EQ(bubCompose(b, false, 40, imgs)[(103 * 206 + 90) * 4 + 3], (255 * 102) >> 8);
  EXPECT_EQ(bubCompose(b, false, 10, imgs), buf);
  // Recording: the red centre, opaque and bigger.
  auto rec = bubCompose(b, true, 0, imgs);
  EXPECT_EQ(rec[(103 * 206 + 103) * 4 + 3], 255);
  // Offset 2 is red, as the frame is BGRA.
  EXPECT_GT(rec[(103 * 206 + 103) * 4 + 2], 200);
}

TEST(BubbleFrame, OpenFanHaloAndButtons) {
  bubImages imgs(bubbleAssetBytes);
  bubbleState b = restingAt96();
  b.open = true;
  b.anim = 1;
  auto buf = bubCompose(b, false, 0, imgs);
  // The halo reaches 99 pixels from the middle; beyond it nothing.
  EXPECT_EQ(buf[(0 * 206 + 0) * 4 + 3], 0);
  // Column 5 is 98 pixels from the middle column 103, just inside the halo; column 3 is 100 away,
  // just outside.
  EXPECT_GE(buf[(103 * 206 + 5) * 4 + 3], 2);
  EXPECT_EQ(buf[(103 * 206 + 3) * 4 + 3], 0);
  // The top button is drawn fully open, opaque, above the centre.
  const int by = static_cast<int>(103 + b.btns[4].dy);
  // 103 - 1.22 * 58 is 32.24, so row 32 goes through the middle of the top button.
  EXPECT_EQ(buf[(static_cast<size_t>(by) * 206 + 103) * 4 + 3], 255);
}

TEST(BubbleFrame, TheLabelIsDrawnAtItsScreenSize) {
  bubImages imgs(bubbleAssetBytes);
  // This loader withholds the labels. A frame has to compose without them, so the difference
  // between the two frames is the label alone.
  bubImages noLabels([](const std::string& p) -> std::optional<std::string_view> {
    if (p.find("/lbl-") != std::string::npos) return std::nullopt;
    return bubbleAssetBytes(p);
  });
  bubbleState b = restingAt96();
  b.open = true;
  b.anim = 1;
  b.hover = 3;  // "crop": 336 x 71, shown 24 high and 24 * 336 / 71 = 113 wide
  Box label = diffBox(bubCompose(b, false, 0, imgs), bubCompose(b, false, 0, noLabels), 206);
  // Below the centre (the fan opens upwards): top-left (int(103 - 56.5), 103 + 51 - 12).
  EXPECT_GE(label.x0, 46);
  EXPECT_LE(label.x1, 46 + 112);
  EXPECT_GE(label.y0, 142);
  EXPECT_LE(label.y1, 142 + 23);
  EXPECT_GT(label.x1 - label.x0, 100);
  // Not before 0.9 of the animation.
  b.anim = 0.9f;
  // Exactly 0.9 is still too early, so the two frames are equal.
  EXPECT_EQ(bubCompose(b, false, 0, imgs), bubCompose(b, false, 0, noLabels));
}

TEST(BubbleMenu, ItemsAndRecordingTime) {
  printConfig cfg = printConfigDefaults();
  cfg.hotRecord = "Ctrl+Shift+R";
  cfg.hotRegion = "Ctrl+Shift+S";
  cfg.hotDraw = "";
  cfg.hotScreen = "";
  cfg.askTag = true;
  auto items = bubbleMenuItems(cfg, false, 0, false);
  ASSERT_EQ(items.size(), 18u);
  std::vector<unsigned> ids;
  for (auto& i : items) ids.push_back(i.id);
  // Id 0 marks the separators. The indices used below count them: item 12 is id 43 and item 15 is
  // id 40.
  EXPECT_EQ(ids, (std::vector<unsigned>{31, 0, 39, 32, 41, 33, 45, 0, 34, 35, 36, 0, 43, 44, 0, 40, 38, 37}));
  // A tab sets the shortcut apart from the text; with an empty shortcut the tab is left out as
  // well, as item 4 shows.
  EXPECT_EQ(items[0].text, "Gravar vídeo da tela\tCtrl+Shift+R");
  EXPECT_EQ(items[2].text, "Print — clicar numa janela (mesa, lobby, navegador)\tCtrl+Shift+S");
  EXPECT_EQ(items[4].text, "Print e desenhar (setas, texto, marca-texto)");
  // This mark follows askTag, while the one on item 15 follows the last argument.
  EXPECT_TRUE(items[12].checked);
  EXPECT_FALSE(items[15].checked);
  EXPECT_TRUE(bubbleMenuItems(cfg, false, 0, true)[15].checked);
  EXPECT_EQ(items[17].text, "Esconder este ícone (até reabrir o Quillmark)");
  EXPECT_EQ(bubbleMenuItems(cfg, true, 65, false)[0].text, "Parar gravação (1:05)\tCtrl+Shift+R");
  cfg.hotRecord.clear();
  EXPECT_EQ(bubbleMenuItems(cfg, true, 65, false)[0].text, "Parar gravação (1:05)");
  // Minutes do not roll over into hours: 3609 seconds read as 60:09.
  EXPECT_EQ(bubbleMenuItems(cfg, true, 3600 + 9, false)[0].text, "Parar gravação (60:09)");
  EXPECT_EQ(bubMenuAction(41), "draw");
  // Id 40 is in the menu but has no action name, and 42 is not in the menu; both answer with an
  // empty string.
  EXPECT_EQ(bubMenuAction(40), "");
  EXPECT_EQ(bubMenuAction(42), "");
}

TEST(BubbleStatus, NineEntries) {
  bubStatusRec s;
  s.exists = true;
  s.visible = true;
  s.x = 10, s.y = 20, s.size = 58;
  s.err = "x";
  s.showCap = true;
  EXPECT_EQ(jsonText(bubbleStatusJson(s)),
            R"({"err":"x","exists":true,"hidden":false,"off":false,"showCap":true,"size":58,"visible":true,"x":10,"y":20})");
  s.exists = false;
  // The record still says visible; the JSON combines it with exists.
  EXPECT_EQ(bubbleStatusJson(s)["visible"], false) << "no window, not visible";
}

}  // namespace
}  // namespace qm
