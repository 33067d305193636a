#include "capture/pngdec.h"

#include <spng.h>

#include <memory>
#include <vector>

namespace qm {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::string decodeError(int rc) { return std::string("PNG inválido: ") + spng_strerror(rc); }

inline std::uint8_t overWhite(std::uint32_t s, std::uint32_t a) {
  return static_cast<std::uint8_t>((s * a / 65535 + 65535 - a) >> 8);
}

// One row of RGBA16 pixels into BGRA bytes over white.
void compose(const std::uint16_t* src, std::uint8_t* dst, size_t w) {
  for (size_t x = 0; x < w; ++x, src += 4, dst += 4) {
    std::uint32_t a = src[3];
    dst[0] = overWhite(src[2], a);
    dst[1] = overWhite(src[1], a);
    dst[2] = overWhite(src[0], a);
    dst[3] = 255;
  }
}

}  // namespace

Result<capImg> decodePNGOverWhite(std::string_view png) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail("sem memória para ler o PNG");
  // Ancillary chunks (text, profiles) are skipped past these sizes instead of
  // being held in memory.
  spng_set_chunk_limits(ctx.get(), 1 << 20, 8 << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc) return fail(decodeError(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc) return fail(decodeError(rc));
  const std::uint64_t w = ihdr.width, h = ihdr.height;
  if (w == 0 || h == 0) return fail("PNG inválido: imagem vazia");
  if (w * h > kMaxClipPixels) return fail("imagem grande demais (mais de 64 milhões de pixels)");

  size_t size16 = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size16); rc) return fail(decodeError(rc));
  const size_t row16 = static_cast<size_t>(w) * 8;
  if (size16 != row16 * h) return fail("PNG inválido: tamanho inesperado");

  capImg img;
  img.W = static_cast<int>(w);
  img.H = static_cast<int>(h);
  // Reserved, then filled row by row as rows decode: a file that claims a
  // large image and holds no pixels fails before the memory is touched.
  img.Pix.reserve(static_cast<size_t>(w * h * 4));
  std::vector<std::uint8_t> out(static_cast<size_t>(w) * 4);
  auto put = [&](const std::uint16_t* row) {
    compose(row, out.data(), static_cast<size_t>(w));
    img.Pix.insert(img.Pix.end(), out.begin(), out.end());
  };

  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    // Row by row: only one row of 16-bit pixels is held at a time.
    if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        rc)
      return fail(decodeError(rc));
    std::vector<std::uint16_t> row(static_cast<size_t>(w) * 4);
    for (size_t y = 0; y < h; ++y) {
      int rc = spng_decode_row(ctx.get(), row.data(), row16);
      if (rc != 0 && !(rc == SPNG_EOI && y == h - 1)) return fail(decodeError(rc));
      put(row.data());
    }
  } else {
    // Interlaced passes revisit rows: the whole 16-bit image first.
    std::vector<std::uint16_t> all(size16 / 2);
    if (int rc = spng_decode_image(ctx.get(), all.data(), size16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS); rc)
      return fail(decodeError(rc));
    for (size_t y = 0; y < h; ++y) put(all.data() + y * w * 4);
  }
  return img;
}

}  // namespace qm
