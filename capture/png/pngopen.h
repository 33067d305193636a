#pragma once
// What both PNG decoders begin with: a decoder over the file's bytes with its
// header read and an empty image refused.
#include <spng.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

struct pngCtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

struct pngOpened {
  std::unique_ptr<spng_ctx, pngCtxFree> ctx;
  spng_ihdr ihdr{};
};

// "PNG inválido: " and the decoder's reason.
std::string pngError(int rc);

// Ancillary chunks (text, profiles) past 1 MiB each or 8 MiB in all are
// skipped instead of being held in memory.
Result<pngOpened> pngOpen(std::string_view png);

}  // namespace qm
