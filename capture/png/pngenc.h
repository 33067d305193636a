#pragma once
// The PNG encoder of saved prints: 8-bit RGB truecolour (every pixel opaque),
// one fixed row filter ("sub"), DEFLATE by libdeflate in stripes of rows
// compressed on several threads at once. A general encoder tries every filter
// on every row and compresses on one thread; on a full-HD screen this one is
// many times faster, and its file no larger (bench/capture has the figures).
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace qm {

// The PNG file of a w x h image given as BGRA rows, top row first, w * 4
// bytes each, no padding (alpha ignored). Fails on an empty image, a pixel
// buffer of the wrong size or dimensions PNG cannot hold.
Result<std::string> encodePrintPNG(std::span<const std::uint8_t> bgra, int w, int h);

}  // namespace qm
