/*
 * Keeps an OpenSSL digest context between calls: the constructor starts it, update feeds it, and
 * hexDigest finishes it, after which no more data may follow. Any OpenSSL failure aborts.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "common/sha256stream.h"

namespace qm {

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Stream::Sha256Stream() : p_(std::make_unique<Impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  if (!p_->ctx || EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(p_->ctx); }

void Sha256Stream::update(std::string_view data) {
  if (EVP_DigestUpdate(p_->ctx, data.data(), data.size()) != 1) std::abort();
}

std::string Sha256Stream::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(p_->ctx, md, &n) != 1 || n != 32) std::abort();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0xA3 becomes "a3".
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

}  // namespace qm
