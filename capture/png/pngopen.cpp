/*
 * Turns PNG bytes into a decoder context ready for pixels; a failure returns early, and the
 * context's owner then frees it.
 */
#include "capture/png/pngopen.h"

namespace qm {

std::string pngError(int rc) { return std::string("PNG inválido: ") + spng_strerror(rc); }

Result<pngOpened> pngOpen(std::string_view png) {
  pngOpened o;
  o.ctx.reset(spng_ctx_new(0));
  if (!o.ctx) return fail("sem memória para ler o PNG");
  spng_set_chunk_limits(o.ctx.get(), 1 << 20, 8 << 20);
  // spng reads these bytes in place, so they must outlive the returned context.
  if (int rc = spng_set_png_buffer(o.ctx.get(), png.data(), png.size()); rc) return fail(pngError(rc));
  if (int rc = spng_get_ihdr(o.ctx.get(), &o.ihdr); rc) return fail(pngError(rc));
  if (o.ihdr.width == 0 || o.ihdr.height == 0) return fail("PNG inválido: imagem vazia");
  return o;
}

}  // namespace qm
