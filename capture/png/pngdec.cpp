#include "capture/png/pngdec.h"

#include <vector>

#include "capture/png/pngopen.h"

namespace qm {

namespace {

inline std::uint8_t overWhite(std::uint32_t s, std::uint32_t a) {
  return static_cast<std::uint8_t>((s * a / 65535 + 65535 - a) >> 8);
}

// Where an interlaced pass puts its pixels within a row: the first column
// and the step between columns (Adam7).
constexpr size_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr size_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

// The pixels of one decoded row that are in it (every x0 + k * dx < w) from
// RGBA16 into BGRA bytes over white, each at its own column of dst.
void compose(const std::uint16_t* src, std::uint8_t* dst, size_t w, size_t x0, size_t dx) {
  for (size_t x = x0; x < w; x += dx) {
    const std::uint16_t* s = src + x * 4;
    std::uint8_t* d = dst + x * 4;
    std::uint32_t a = s[3];
    d[0] = overWhite(s[2], a);
    d[1] = overWhite(s[1], a);
    d[2] = overWhite(s[0], a);
    d[3] = 255;
  }
}

}  // namespace

Result<capImg> decodePNGOverWhite(std::string_view png) {
  auto opened = pngOpen(png);
  if (!opened) return fail(opened.error());
  auto& [ctx, ihdr] = *opened;
  const std::uint64_t w = ihdr.width, h = ihdr.height;
  if (w * h > kMaxClipPixels) return fail("imagem grande demais (mais de 64 milhões de pixels)");

  size_t size16 = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &size16); rc) return fail(pngError(rc));
  const size_t row16 = static_cast<size_t>(w) * 8;
  if (size16 != row16 * h) return fail("PNG inválido: tamanho inesperado");

  // Decoded a row at a time (interlaced images pass by pass, each pass's
  // pixels put at their columns) and laid over white straight into the
  // output: what is held besides the image is a row of 16-bit pixels. The
  // output is taken once the first row has decoded, so a file that claims a
  // large image and holds no pixels fails before that memory is touched.
  if (int rc = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
      rc)
    return fail(pngError(rc));
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const size_t rowBGRA = static_cast<size_t>(w) * 4;
  capImg img;
  img.W = static_cast<int>(w);
  img.H = static_cast<int>(h);
  std::vector<std::uint16_t> row(static_cast<size_t>(w) * 4);
  for (;;) {
    spng_row_info at{};
    int rc = spng_get_row_info(ctx.get(), &at);
    if (rc == SPNG_EOI) break;
    if (rc) return fail(pngError(rc));
    // Ends with SPNG_EOI on the last row of the last pass, or with 0 when
    // the next spng_get_row_info reports the end.
    rc = spng_decode_row(ctx.get(), row.data(), row16);
    if (rc && rc != SPNG_EOI) return fail(pngError(rc));
    if (img.Pix.empty()) img.Pix.resize(rowBGRA * h);
    const int pass = interlaced ? at.pass : 6;  // pass 6 fills whole rows
    compose(row.data(), img.Pix.data() + at.row_num * rowBGRA, static_cast<size_t>(w), kPassX0[pass], kPassDx[pass]);
    if (rc == SPNG_EOI) break;
  }
  if (img.Pix.empty()) return fail("PNG inválido: sem pixels");
  return img;
}

}  // namespace qm
