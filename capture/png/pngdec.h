#pragma once
// PNG files the page sends for the clipboard: decoded and laid over opaque
// white, as the clipboard's bitmap has no transparency the receiving program
// would honour.
#include <cstdint>
#include <string_view>

#include "capture/png/capimg.h"
#include "common/result.h"

namespace qm {

// Images above this many pixels are refused before any pixel memory is taken.
inline constexpr std::uint64_t kMaxClipPixels = 64'000'000;

// Decodes a whole PNG file of any colour type and depth. Each pixel's straight
// 16-bit components are composited over white (s * a / 65535 + 65535 - a,
// high byte kept) into BGRA rows with alpha 255.
Result<capImg> decodePNGOverWhite(std::string_view png);

}  // namespace qm
