#pragma once
// SHA-256 fed piece by piece, for files that are never held whole in memory
// (BCrypt on Windows, OpenSSL natively).
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view data);
  // The digest as 64 lowercase hexadecimal digits; the stream is spent.
  std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace qm
