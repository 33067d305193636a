#include "dictation/heldfile.h"

#include <utility>

namespace qm {

// Moving and ending a held file need only its own close.
HeldFile::HeldFile(HeldFile&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
HeldFile& HeldFile::operator=(HeldFile&& o) noexcept {
  if (this != &o) {
    close();
    h_ = std::exchange(o.h_, -1);
  }
  return *this;
}
HeldFile::~HeldFile() { close(); }

}  // namespace qm
