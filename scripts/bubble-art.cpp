// Draws the bubble's 32 images (fan buttons, their hovered forms, the centre,
// the centre while recording, the labels) into capture/bubble/bubble_assets and
// writes capture/bubble/bubbleassets_data.inc, the same bytes as C arrays.
// Built and run by scripts/bubble-art; needs FreeType, zlib and DejaVu.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Img {
  int w, h;
  std::vector<float> px;  // straight RGBA, 0..1
  Img(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4, 0.f) {}
};
struct Col {
  float r, g, b;
};
Col rgb(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f}; }

const Col kGreen = rgb(34, 197, 94), kDark = rgb(22, 163, 74), kLight = rgb(74, 222, 128),
          kDeep = rgb(21, 128, 61), kWhite = rgb(255, 255, 255), kRed = rgb(239, 68, 68);

// Source-over of a colour with coverage a onto straight pixels.
void put(Img& im, int x, int y, Col c, float a) {
  if (x < 0 || y < 0 || x >= im.w || y >= im.h || a <= 0) return;
  float* p = &im.px[(static_cast<size_t>(y) * im.w + x) * 4];
  float da = p[3], oa = a + da * (1 - a);
  if (oa <= 0) return;
  p[0] = (c.r * a + p[0] * da * (1 - a)) / oa;
  p[1] = (c.g * a + p[1] * da * (1 - a)) / oa;
  p[2] = (c.b * a + p[2] * da * (1 - a)) / oa;
  p[3] = oa;
}

// A shape given by an inside test, 4 x 4 samples per pixel.
template <class F>
void fill(Img& im, Col c, F inside) {
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
      put(im, x, y, c, n / 16.f);
    }
}
void disk(Img& im, float cx, float cy, float r, Col c) {
  fill(im, c, [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}
void pill(Img& im, float r, Col c) {
  fill(im, c, [&](float x, float y) {
    float cx = std::clamp(x, r, im.w - r), cy = im.h * 0.5f;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  });
}

FT_Library ft;
FT_Face sans, bold;

// Text centred on (cx, cy) in white; the glyphs' own grey levels are the coverage.
void text(Img& im, FT_Face face, const std::u32string& s, int px, float cx, float cy, Col c) {
  FT_Set_Pixel_Sizes(face, 0, px);
  int width = 0;
  for (char32_t ch : s) {
    FT_Load_Char(face, ch, FT_LOAD_DEFAULT);
    width += face->glyph->advance.x >> 6;
  }
  float asc = face->size->metrics.ascender / 64.f, desc = face->size->metrics.descender / 64.f;
  int pen = static_cast<int>(cx - width * 0.5f);
  int base = static_cast<int>(cy + (asc + desc) * 0.5f);
  for (char32_t ch : s) {
    FT_Load_Char(face, ch, FT_LOAD_RENDER);
    FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned k = 0; k < g->bitmap.width; ++k)
        put(im, pen + g->bitmap_left + static_cast<int>(k), base - g->bitmap_top + static_cast<int>(r), c,
            g->bitmap.buffer[r * g->bitmap.pitch + k] / 255.f);
    pen += g->advance.x >> 6;
  }
}

std::string png(const Img& im) {
  auto be = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (i * 8)));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be(out, static_cast<std::uint32_t>(data.size()));
    std::string td = std::string(type, 4) + data;
    out += td;
    be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), td.size())));
  };
  std::string raw;
  for (int y = 0; y < im.h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < im.w * 4; ++x)
      raw.push_back(static_cast<char>(std::lround(std::clamp(im.px[static_cast<size_t>(y) * im.w * 4 + x], 0.f, 1.f) * 255)));
  }
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  z.resize(n);
  std::string ihdr;
  be(ihdr, im.w);
  be(ihdr, im.h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

struct Key {
  const char* key;
  char32_t icon;
  const char32_t* label;
  int labelW;
};
const Key kKeys[] = {
    {"rec", U'\u25CF', U"Gravar", 240},      {"stop", U'\u25A0', U"Parar", 270},
    {"window", U'\u2750', U"Janela", 391},   {"crop", U'\u2702', U"Recortar", 336},
    {"draw", U'\u270E', U"Desenhar", 276},   {"equity", U'%', U"Equity", 241},
    {"screen", U'\u25A3', U"Tela", 313},     {"book", U'\u2630', U"Caderno", 270},
    {"video", U'\u25B6', U"Vídeos", 227},    {"images", U'\u25A6', U"Prints", 220},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bubble-art FONTDIR CAPTUREDIR\n");
    return 2;
  }
  std::string fonts = argv[1], dir = argv[2];
  if (FT_Init_FreeType(&ft) || FT_New_Face(ft, (fonts + "/DejaVuSans.ttf").c_str(), 0, &sans) ||
      FT_New_Face(ft, (fonts + "/DejaVuSans-Bold.ttf").c_str(), 0, &bold)) {
    std::fprintf(stderr, "fonts not found in %s\n", fonts.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const Key& k : kKeys) {
    for (bool hov : {false, true}) {
      Img im(128, 128);
      disk(im, 64, 64, 60, hov ? kWhite : kDark);
      disk(im, 64, 64, hov ? 55 : 56, hov ? kLight : kGreen);
      char32_t icon = FT_Get_Char_Index(sans, k.icon) ? k.icon : static_cast<char32_t>(k.label[0]);
      text(im, sans, std::u32string(1, icon), 64, 64, 64, kWhite);
      files.emplace_back(std::string("btn-") + k.key + (hov ? "-h" : ""), png(im));
    }
    Img lbl(k.labelW, 71);
    pill(lbl, 35.5f, kDeep);
    text(lbl, bold, k.label, 40, k.labelW * 0.5f, 35.5f, kWhite);
    files.emplace_back(std::string("lbl-") + k.key, png(lbl));
  }
  for (bool rec : {false, true}) {
    Img im(256, 256);
    disk(im, 128, 128, 124, kWhite);
    disk(im, 128, 128, 116, kGreen);
    if (rec)
      disk(im, 128, 128, 52, kRed);
    else
      text(im, bold, U"Q", 150, 128, 128, kWhite);
    files.emplace_back(rec ? "center-rec" : "center", png(im));
  }
  // Sorted by path, the order the lookup searches.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first + ".png" < b.first + ".png"; });
  std::ostringstream inc;
  inc << "// Generated by scripts/bubble-art from capture/bubble/bubble_assets; do not edit.\n";
  for (auto& [name, bytes] : files) {
    std::ofstream(dir + "/bubble_assets/" + name + ".png", std::ios::binary) << bytes;
    std::string id = name;
    std::replace(id.begin(), id.end(), '-', '_');
    inc << "static const unsigned char kArt_" << id << "[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i)
      inc << (i % 20 ? "" : "\n ") << static_cast<int>(static_cast<unsigned char>(bytes[i])) << ",";
    inc << "\n};\n";
  }
  inc << "static const artFile kArtFiles[] = {\n";
  for (auto& [name, bytes] : files) {
    std::string id = name;
    std::replace(id.begin(), id.end(), '-', '_');
    inc << "    {\"bubble_assets/" << name << ".png\", kArt_" << id << ", sizeof kArt_" << id << "},\n";
  }
  inc << "};\n";
  std::ofstream(dir + "/bubbleassets_data.inc") << inc.str();
  std::printf("%zu images\n", files.size());
  return 0;
}
