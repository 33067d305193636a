#include "capture/png/pixelpool.h"

#include <mutex>

namespace qm {

namespace {

std::mutex pixelPoolMu;
std::vector<std::vector<std::uint8_t>> kept;  // guarded by pixelPoolMu

}  // namespace

std::vector<std::uint8_t> takePixels(std::size_t n) {
  std::vector<std::uint8_t> px;
  {
    std::lock_guard lk(pixelPoolMu);
    // The smallest buffer that holds n bytes, so that a small print does not
    // take the buffer a large one could use.
    size_t best = kept.size();
    for (size_t i = 0; i < kept.size(); ++i)
      if (kept[i].capacity() >= n && (best == kept.size() || kept[i].capacity() < kept[best].capacity())) best = i;
    if (best < kept.size()) {
      px = std::move(kept[best]);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  px.resize(n);
  return px;
}

void givePixels(std::vector<std::uint8_t>&& px) {
  std::vector<std::uint8_t> drop = std::move(px);  // freed outside the lock when not kept
  if (drop.capacity() == 0 || drop.capacity() > kKeptPixelBytes) return;
  std::lock_guard lk(pixelPoolMu);
  if (kept.size() < kKeptPixelBuffers) {
    kept.push_back(std::move(drop));
    return;
  }
  // Full: keep the larger buffers, which are the costly ones to make again.
  auto smallest = kept.begin();
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->capacity() < smallest->capacity()) smallest = it;
  if (smallest->capacity() < drop.capacity()) std::swap(*smallest, drop);
}

void dropKeptPixels() {
  std::vector<std::vector<std::uint8_t>> drop;
  std::lock_guard lk(pixelPoolMu);
  drop.swap(kept);
}

}  // namespace qm
