/*
 * Spells the raw digest in hexadecimal: 32 bytes at two digits each fill the 64 reserved.
 */
#include "common/sha256.h"

namespace qm {

std::string sha256Hex(std::string_view data) {
  static const char digits[] = "0123456789abcdef";
  std::string d = sha256(data);
  std::string out;
  out.reserve(64);
  for (unsigned char c : d) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace qm
