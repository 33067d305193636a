/*
 * Serves images compiled into the program: a binary search over a table of paths finds one, and a
 * plain walk lists them all.
 */
#include "capture/bubble/bubbleassets.h"

#include <algorithm>
#include <iterator>

namespace qm {

namespace {

struct artFile {
  const char* path;
  const unsigned char* bytes;
  size_t size;
};

#include "capture/bubble/bubbleassets_data.inc"

}  // namespace

std::optional<std::string_view> bubbleAssetBytes(const std::string& path) {
  auto it = std::lower_bound(std::begin(kArtFiles), std::end(kArtFiles), path,
                             [](const artFile& f, const std::string& p) { return p.compare(f.path) > 0; });
  // lower_bound stops at the first path not below the requested one, so equality must still be
  // checked.
  if (it == std::end(kArtFiles) || path != it->path) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(it->bytes), it->size);
}

std::vector<std::string> bubbleAssetPaths() {
  std::vector<std::string> out;
  for (const artFile& f : kArtFiles) out.emplace_back(f.path);
  return out;
}

}  // namespace qm
