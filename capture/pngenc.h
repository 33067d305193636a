#pragma once
// The PNG encoder of saved prints: 8-bit RGB truecolour (every pixel opaque),
// one fixed row filter ("sub"), DEFLATE at its fastest level (libdeflate 1).
// A general encoder tries every filter on every row and compresses harder;
// on a full-HD screen this one is many times faster, and its file a little
// larger (bench/capture has the figures).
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
