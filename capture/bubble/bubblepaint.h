#pragma once
// What the bubble shows: its images (embedded, decoded, tinted, scaled and
// cached) and the composition of one frame into a W x W premultiplied BGRA
// buffer, which the window only hands to the system.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/bubble/bubblemodel.h"
#include "capture/png/pngrgba.h"

namespace qm {

// Recolours the artwork's green parts: nothing unless colour is "#" and six
// hex digits other than the artwork's own "#22C55E".
void bubRecolor(rgbaImg& img, std::string_view colour);

// Box-filtered w x h premultiplied BGRA of a straight RGBA image; empty when
// w or h is not positive.
std::vector<std::uint8_t> bubBoxScale(const rgbaImg& src, int w, int h);

// Premultiplied source-over of a w x h BGRA image at (x, y) into a square
// buffer of the given side, with an overall opacity; nothing for a null
// image or an opacity of 0 or less.
void bubBlit(std::vector<std::uint8_t>& buf, int side, const std::vector<std::uint8_t>* img, int w, int h,
             double opacity, int x, int y);

// The decoded images by name and the scaled ones by name and size.
class bubImages {
 public:
  // The bytes of "bubble_assets/<name>.png", none when absent.
  using loader = std::function<std::optional<std::string_view>(const std::string& path)>;
  explicit bubImages(loader load);

  // A new tint empties both caches.
  void setTint(const std::string& colour);
  const std::string& tint() const { return tint_; }
  const rgbaImg* asset(const std::string& name);
  const std::vector<std::uint8_t>* scaled(const std::string& name, int w, int h);
  void clearScaled() { scaled_.clear(); }
  size_t scaledCount() const { return scaled_.size(); }

 private:
  loader load_;
  std::string tint_;
  std::map<std::string, rgbaImg> assets_;
  std::map<std::string, std::vector<std::uint8_t>> scaled_;
};

// One frame: halo and buttons while the fan is open or moving, the centre,
// and the hovered button's label. idle: the configured idle opacity in
// percent (15..100, else 62 %).
std::vector<std::uint8_t> bubCompose(const bubbleState& b, bool recording, int idle, bubImages& imgs);

}  // namespace qm
