#pragma once
// A file held open so that nobody can replace it: while this owner lives,
// nobody may write it or delete or rename it (on Windows: no write or delete
// sharing). The worker is hashed through this handle and stays held until
// its start has returned, so the file that runs is the file that was checked.
#include <cstdint>
#include <string>

#include "common/result.h"

namespace qm {

class HeldFile {
 public:
  static Result<HeldFile> open(const std::string& path);
  HeldFile() = default;
  HeldFile(HeldFile&& o) noexcept;
  HeldFile& operator=(HeldFile&& o) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // The SHA-256 of the whole file, read through the held handle, as 64
  // lowercase hexadecimal digits.
  Result<std::string> sha256() const;
  void close();

 private:
  std::intptr_t h_ = -1;
};

}  // namespace qm
