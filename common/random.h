#pragma once
#include <string>

namespace qm {

// n bytes from the system's cryptographic random source (BCrypt on Windows,
// OpenSSL natively). Aborts the process if the source fails: nothing that
// needs these bytes can go on safely without them.
std::string randomBytes(size_t n);
// n random bytes as 2n lowercase hexadecimal digits, high half first.
std::string randomHex(size_t n);

}  // namespace qm
