/*
 * Turns n random bytes into hexadecimal, each byte giving two digits, so 0x0F becomes "0f".
 */
#include "common/random.h"

namespace qm {

std::string randomHex(size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string raw = randomBytes(n);
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace qm
