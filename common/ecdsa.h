#pragma once
// ECDSA on the curve P-256, verification only (BCrypt on Windows, OpenSSL
// natively).
#include <string_view>

namespace qm {

// Whether sig (r then s, 32 bytes each, big-endian) is a valid signature of
// the 32-byte digest under the public key whose coordinates are x and y (32
// bytes each, big-endian). Wrong sizes, a key the platform refuses and every
// other failure answer false.
bool ecdsaP256Verify(std::string_view x, std::string_view y, std::string_view digest, std::string_view sig);

}  // namespace qm
