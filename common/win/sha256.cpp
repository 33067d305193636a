#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdlib>

#include "common/sha256.h"

namespace qm {

namespace {
// One provider for the run: opening it is the slow part.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    return h;
  }();
  return alg;
}
}  // namespace

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  BCRYPT_HASH_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(provider(), &h, nullptr, 0, nullptr, 0, 0))) std::abort();
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  size_t off = 0;
  bool ok = true;
  while (ok && off < data.size()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size() - off, 1u << 30));
    ok = BCRYPT_SUCCESS(BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + off)), n, 0));
    off += n;
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), 32, 0));
  BCryptDestroyHash(h);
  if (!ok) std::abort();
  return out;
}

}  // namespace qm
