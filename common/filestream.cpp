#include "common/filestream.h"

#include <utility>

namespace qm {

// Moving and ending a stream need only its own close.
OutStream::OutStream(OutStream&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
OutStream& OutStream::operator=(OutStream&& o) noexcept {
  if (this != &o) {
    (void)close();
    h_ = std::exchange(o.h_, -1);
  }
  return *this;
}
OutStream::~OutStream() { (void)close(); }

}  // namespace qm
