/*
 * Decodes a whole PNG to 8-bit RGBA: header first, then the size checks, then one decode call into
 * a buffer of exactly that size. A failure returns early with a message, and the unique_ptr frees
 * the context.
 */
#include "capture/pngrgba.h"

#include <spng.h>

#include <memory>

namespace qm {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::string decodeError(int rc) { return std::string("PNG inválido: ") + spng_strerror(rc); }

}  // namespace

Result<rgbaImg> decodePNGStraight(std::string_view png) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail("sem memória para ler o PNG");
  spng_set_chunk_limits(ctx.get(), 1 << 20, 8 << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc) return fail(decodeError(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc) return fail(decodeError(rc));
  if (ihdr.width == 0 || ihdr.height == 0) return fail("PNG inválido: imagem vazia");
  if (ihdr.width > 4096 || ihdr.height > 4096) return fail("imagem grande demais");
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc) return fail(decodeError(rc));
  rgbaImg img;
  img.w = static_cast<int>(ihdr.width);
  img.h = static_cast<int>(ihdr.height);
  // The cast makes the product size_t arithmetic; px is later sized from the value this confirms.
  if (size != static_cast<size_t>(img.w) * img.h * 4) return fail("PNG inválido: tamanho inesperado");
  img.px.resize(size);
  // SPNG_DECODE_TRNS applies a tRNS chunk to the alpha byte; without it such transparency would be
  // lost.
  if (int rc = spng_decode_image(ctx.get(), img.px.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc)
    return fail(decodeError(rc));
  return img;
}

}  // namespace qm
