#pragma once
// PNG files decoded as they are: straight (not premultiplied) 8-bit red,
// green, blue, alpha, transparency kept. For the program's own artwork.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

struct rgbaImg {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;  // w * h * 4 bytes, rows top to bottom, R G B A
};

// Any colour type and depth; images above 4096 x 4096 are refused.
Result<rgbaImg> decodePNGStraight(std::string_view png);

}  // namespace qm
