#pragma once
// Putting data on the Windows clipboard: a captured image (CF_DIB), a text
// (CF_UNICODETEXT), a PNG from the page (decoded, then CF_DIB) and a list of
// files Explorer pastes as a copy (CF_HDROP with "Preferred DropEffect").
// The blocks are laid out here, portably; handing them to the clipboard is
// the platform's (capture/desk/win/clipboard.cpp). The clipboard owner is the
// main window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/png/capimg.h"
#include "common/result.h"

namespace qm {

// --- block layouts -----------------------------------------------------------

// A CF_DIB block: a 40-byte BITMAPINFOHEADER (width W, height +H so the rows
// run bottom-up, 1 plane, 32 bits, BI_RGB, the rest 0) and the image's rows
// in reverse order, each as it is (blue, green, red, alpha). Sizes are
// computed in 64 bits; an image whose block would not fit the header's 32-bit
// fields, or whose pixel buffer does not match W x H, is refused.
Result<std::string> dibBlock(const capImg& img);
// The size of img's CF_DIB block, or why dibBlock refuses it.
Result<std::size_t> dibBlockSize(const capImg& img);
// Writes img's CF_DIB block, every byte of it, at out, which holds
// dibBlockSize(img) bytes: the clipboard's own memory is filled in place,
// without a block of a few megabytes made first and copied.
void writeDibBlock(const capImg& img, char* out);

// A CF_UNICODETEXT block: the text in UTF-16 (invalid UTF-8 becomes U+FFFD)
// and one NUL unit, as bytes.
std::string unicodeTextBlock(std::string_view utf8);

// A CF_HDROP block: a 20-byte DROPFILES header (list offset 20, point 0,0,
// non-client 0, wide 1), each path in UTF-16 with its NUL, in order, and one
// more NUL unit.
std::string hdropBlock(const std::vector<std::string>& paths);

// The value put under "Preferred DropEffect": copy or link.
inline constexpr std::uint32_t kDropEffectCopyLink = 5;

// --- clipboard writes ----------------------------------------------------------

// The image as CF_DIB. One try to open the clipboard; false when the
// clipboard was busy or the block could not be made or set.
bool copyToClipboard(const capImg& img);
// The text as CF_UNICODETEXT (it ends for the reader at a NUL it holds).
// Up to 5 tries 30 ms apart; true when the text was set.
bool copyText(std::string_view utf8);
// Decodes a whole PNG file (over white, at most 64 million pixels) and puts
// it on the clipboard through copyToClipboard. The error is the decoder's, or
// the clipboard's when nothing reached it.
Status copyPNGToClipboard(std::string_view png);
// Full paths of existing files, as Explorer pastes them (a copy). An empty
// list is false without touching the clipboard. Up to 8 tries 30 ms apart.
bool copyFiles(const std::vector<std::string>& paths);

// The error of copyPNGToClipboard when the decoded image did not reach the
// clipboard (busy, or no memory for the block).
inline constexpr const char* kClipboardFailed = "não consegui copiar a imagem para a área de transferência";

}  // namespace qm
