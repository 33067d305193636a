#pragma once
// SHA-256 (BCrypt on Windows, OpenSSL natively).
#include <string>
#include <string_view>

namespace qm {

// The 32-byte digest of data.
std::string sha256(std::string_view data);
// The digest as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace qm
