#include "capture/pngenc.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

namespace qm {

namespace {

constexpr std::uint64_t kPngMaxDim = 0x7fffffff;
// IDAT payloads are split at this size; PNG chunks hold at most 2^31 - 1 bytes.
constexpr size_t kMaxChunk = size_t{1} << 30;

void put32(char* p, std::uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Appends one chunk: length, type, data, CRC-32 of type and data.
void putChunk(std::string& out, const char type[4], const char* data, size_t n) {
  char head[8];
  put32(head, static_cast<std::uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  out.append(head, 8);
  out.append(data, n);
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  // libdeflate_crc32 answers its initial value, not crc, for a null buffer.
  if (n) crc = libdeflate_crc32(crc, data, n);
  char tail[4];
  put32(tail, crc);
  out.append(tail, 4);
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Result<std::string> encodePrintPNG(std::span<const std::uint8_t> bgra, int w, int h) {
  if (w <= 0 || h <= 0) return fail("imagem vazia");
  const std::uint64_t W = static_cast<std::uint64_t>(w), H = static_cast<std::uint64_t>(h);
  if (W > kPngMaxDim || H > kPngMaxDim) return fail("imagem grande demais para PNG");
  if (bgra.size() / 4 / W != H || bgra.size() != W * H * 4) return fail("tamanho dos pixels não confere com a imagem");

  // Each row: filter byte 1 ("sub"), then red, green, blue, each stored as
  // its difference from the pixel to its left. Converting and filtering in
  // one pass costs little, and on screen content (anti-aliased text, shading,
  // photos) the differences compress about a tenth smaller than raw samples.
  const size_t rowOut = 1 + static_cast<size_t>(W) * 3;
  const size_t rawSize = rowOut * static_cast<size_t>(H);
  std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[rawSize]);
  if (!raw) return fail("sem memória para o PNG");
  for (size_t y = 0; y < H; ++y) {
    const std::uint8_t* src = bgra.data() + y * W * 4;
    std::uint8_t* dst = raw.get() + y * rowOut;
    *dst++ = 1;
    std::uint8_t r = 0, g = 0, b = 0;
    for (size_t x = 0; x < W; ++x, src += 4, dst += 3) {
      dst[0] = static_cast<std::uint8_t>(src[2] - r);
      dst[1] = static_cast<std::uint8_t>(src[1] - g);
      dst[2] = static_cast<std::uint8_t>(src[0] - b);
      r = src[2];
      g = src[1];
      b = src[0];
    }
  }

  std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(1));
  if (!comp) return fail("sem memória para o compressor PNG");
  const size_t bound = libdeflate_zlib_compress_bound(comp.get(), rawSize);
  std::unique_ptr<char[]> z(new (std::nothrow) char[bound]);
  if (!z) return fail("sem memória para o PNG");
  const size_t zn = libdeflate_zlib_compress(comp.get(), raw.get(), rawSize, z.get(), bound);
  if (zn == 0) return fail("a compressão do PNG falhou");
  raw.reset();

  std::string out;
  out.reserve(8 + 25 + zn + 12 * (zn / kMaxChunk + 1) + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  char ihdr[13];
  put32(ihdr, static_cast<std::uint32_t>(W));
  put32(ihdr + 4, static_cast<std::uint32_t>(H));
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row "sub")
  ihdr[12] = 0;  // no interlace
  putChunk(out, "IHDR", ihdr, sizeof ihdr);
  for (size_t off = 0; off < zn; off += kMaxChunk) putChunk(out, "IDAT", z.get() + off, std::min(kMaxChunk, zn - off));
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qm
