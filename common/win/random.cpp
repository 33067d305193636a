/*
 * Random bytes from the system's preferred generator.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdlib>

#include "common/random.h"

namespace qm {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // A failure aborts the program, so a caller is not handed the zero-filled buffer.
  if (n && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();
  return out;
}

}  // namespace qm
