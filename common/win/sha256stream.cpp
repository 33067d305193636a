/*
 * SHA-256 of data that arrives in pieces. The constructor opens a BCrypt provider and a hash,
 * update() feeds it as often as needed, and hexDigest() finishes it. Any BCrypt failure on the way
 * aborts the program.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "common/sha256stream.h"

namespace qm {

struct Sha256Stream::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : p_(std::make_unique<Impl>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&p_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(p_->alg, &p_->hash, nullptr, 0, nullptr, 0, 0)))
    std::abort();
}

Sha256Stream::~Sha256Stream() {
  // The hash goes before the provider it was created from.
  if (p_->hash) BCryptDestroyHash(p_->hash);
  if (p_->alg) BCryptCloseAlgorithmProvider(p_->alg, 0);
}

void Sha256Stream::update(std::string_view data) {
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  size_t off = 0;
  while (off < data.size()) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size() - off, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(p_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + off)), n, 0)))
      std::abort();
    off += n;
  }
}

// Call it once, after the last update(): the hash was created without the reusable flag, so it
// takes no more data once finished.
std::string Sha256Stream::hexDigest() {
  unsigned char md[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(p_->hash, md, 32, 0))) std::abort();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    // High half first: byte 0xa3 becomes "a3".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace qm
