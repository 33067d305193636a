/*
 * Decodes a PNG to 8-bit RGBA in one call, once pngOpen has read its header and the size checks
 * have passed.
 */
#include "capture/png/pngrgba.h"

#include "capture/png/pngopen.h"

namespace qm {

Result<rgbaImg> decodePNGStraight(std::string_view png) {
  auto opened = pngOpen(png);
  if (!opened) return fail(opened.error());
  auto& [ctx, ihdr] = *opened;
  // Comes before px is sized, which caps the pixel buffer at 4096 * 4096 * 4 bytes, 64 MiB.
  if (ihdr.width > 4096 || ihdr.height > 4096) return fail("imagem grande demais");
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc) return fail(pngError(rc));
  rgbaImg img;
  img.w = static_cast<int>(ihdr.width);
  img.h = static_cast<int>(ihdr.height);
  if (size != static_cast<size_t>(img.w) * img.h * 4) return fail("PNG inválido: tamanho inesperado");
  img.px.resize(size);
  if (int rc = spng_decode_image(ctx.get(), img.px.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc)
    return fail(pngError(rc));
  return img;
}

}  // namespace qm
