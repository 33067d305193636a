/*
 * Hashes a whole buffer in one OpenSSL call, aborting unless exactly 32 bytes come back.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "common/sha256.h"

namespace qm {

std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1 || n != 32) std::abort();
  return std::string(reinterpret_cast<char*>(md), n);
}

}  // namespace qm
