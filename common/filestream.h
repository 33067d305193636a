#pragma once
// Files read or written piece by piece (downloads, hashes), on UTF-8 paths.
// Each owner closes its file when it goes away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm {

// A file written front to back.
class OutStream {
 public:
  // Creates or truncates path (mode applies where the platform has modes).
  static Result<OutStream> create(const std::string& path, unsigned mode = 0666);
  OutStream() = default;
  OutStream(OutStream&& o) noexcept;
  OutStream& operator=(OutStream&& o) noexcept;
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  ~OutStream();

  Status write(std::string_view data);
  // Closes the file; a failing close is an error.
  Status close();

 private:
  std::intptr_t h_ = -1;
};

// A file read front to back.
class InStream {
 public:
  static Result<InStream> open(const std::string& path);
  InStream() = default;
  InStream(InStream&& o) noexcept;
  InStream& operator=(InStream&& o) noexcept;
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  ~InStream();

  // Up to n bytes; 0 at the end of the file.
  Result<size_t> read(char* buf, size_t n);

 private:
  std::intptr_t h_ = -1;
};

}  // namespace qm
