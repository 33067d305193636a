#pragma once
// The bubble's embedded images (capture/bubble/bubble_assets, drawn by
// scripts/bubble-art): 32 PNG files looked up by "bubble_assets/<name>.png".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The file's bytes, none for a name that is not in the set.
std::optional<std::string_view> bubbleAssetBytes(const std::string& path);
// Every path of the set, sorted.
std::vector<std::string> bubbleAssetPaths();

}  // namespace qm
