/*
 * Fills a string with OpenSSL random bytes; a request for zero bytes skips the source.
 */
#include <openssl/rand.h>

#include <cstdlib>

#include "common/random.h"

namespace qm {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) std::abort();
  return out;
}

}  // namespace qm
