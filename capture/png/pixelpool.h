#pragma once
// Pixel buffers of prints are kept for the next grab. A window print fills a
// buffer of a few megabytes at every press, and on some systems first
// touching fresh pages costs far more than the copy itself (about 20 ms for a
// 1280 x 720 image under Wine in a virtual machine, where every page fault
// traps). A buffer comes back once its print is saved.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// Buffers above this size (a full-HD image) are never kept.
inline constexpr std::size_t kKeptPixelBytes = std::size_t(1920) * 1080 * 4;
// At most this many buffers wait for the next grab.
inline constexpr std::size_t kKeptPixelBuffers = 2;

// A buffer of n bytes whose content is left over from an earlier image (or
// zeros): callers overwrite all of it. Any thread.
std::vector<std::uint8_t> takePixels(std::size_t n);
// Gives a buffer back for a later takePixels; one that is too big, or in
// excess of the kept number, is freed. Any thread.
void givePixels(std::vector<std::uint8_t>&& px);
// Frees every kept buffer.
void dropKeptPixels();

}  // namespace qm
