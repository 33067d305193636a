#pragma once
// PNG fixtures for the capture tests, made and read with libspng directly so
// the code under test is checked against an independent codec.
#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm::pngtest {

struct Decoded {
  int rc = 0;  // libspng's result; 0 when decoded
  std::uint32_t w = 0, h = 0;
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> rgba8;
};

inline Decoded decode(const std::string& png) {
  Decoded d;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  if ((d.rc = spng_get_ihdr(ctx.get(), &d.ihdr))) return d;
  d.w = d.ihdr.width;
  d.h = d.ihdr.height;
  size_t n = 0;
  if ((d.rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n))) return d;
  d.rgba8.resize(n);
  d.rc = spng_decode_image(ctx.get(), d.rgba8.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  return d;
}

// Encodes raw pixels of the given PNG colour type and depth (samples in
// PNG order, host-endian for 16 bits), optionally interlaced, with extra
// chunks such as tRNS and PLTE.
struct Fixture {
  std::uint32_t w = 1, h = 1;
  std::uint8_t colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  std::uint8_t depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> pixels;
  std::vector<spng_plte_entry> plte;
  bool haveTrnsGray = false;
  std::uint16_t trnsGray = 0;
  int level = -1;  // zlib level; -1 the encoder's default
};

inline std::string encode(const Fixture& f) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (f.level >= 0) spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, f.level);
  spng_ihdr ihdr{f.w, f.h, f.depth, f.colorType, 0, 0, static_cast<std::uint8_t>(f.interlaced ? 1 : 0)};
  spng_set_ihdr(ctx.get(), &ihdr);
  if (!f.plte.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(f.plte.size());
    for (size_t i = 0; i < f.plte.size(); ++i) plte.entries[i] = f.plte[i];
    spng_set_plte(ctx.get(), &plte);
  }
  if (f.haveTrnsGray) {
    spng_trns t{};
    t.gray = f.trnsGray;
    spng_set_trns(ctx.get(), &t);
  }
  if (spng_encode_image(ctx.get(), f.pixels.data(), f.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) return "";
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return "";
  std::string out(static_cast<char*>(buf), len);
  free(buf);
  return out;
}

// The file with its IHDR claiming w x h (its CRC made to match): a small
// image's data behind the header of a large one.
inline std::string withSize(std::string png, std::uint32_t w, std::uint32_t h) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);  // "IHDR" and its 13 bytes
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

// The file's chunk types in order, "!" for a chunk whose CRC (checked with
// zlib) does not match or that runs past the end of the file.
inline std::string chunkTypes(const std::string& png) {
  std::string out;
  size_t i = 8;
  auto be32 = [&](size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<unsigned char>(png[at + 3]);
  };
  while (i + 12 <= png.size()) {
    std::uint32_t n = be32(i);
    if (i + 12 + n > png.size()) return out + "!";
    auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + i + 4), n + 4);
    out += png.substr(i + 4, 4) + (crc == be32(i + 8 + n) ? " " : "! ");
    i += 12 + n;
  }
  return i == png.size() ? out : out + "!";
}

}  // namespace qm::pngtest
