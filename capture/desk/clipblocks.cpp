/*
 * Lays out clipboard data as plain bytes without calling Windows. dibBlockSize has to accept an
 * image before writeDibBlock may write it; dibBlock runs the two in that order for a string, while
 * a caller with its own memory runs them itself. Text and paths go through UTF-16, and a PNG is
 * decoded first and then handed to copyToClipboard.
 */
#include <cstring>

#include "capture/desk/clipboard.h"
#include "capture/png/pngdec.h"
#include "common/utf.h"

namespace qm {

namespace {

void put32(char* s, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));  // little-endian, as Windows reads it
}
void put32(std::string& s, size_t at, std::uint32_t v) { put32(s.data(), at, v); }
void put16(char* s, size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

void appendU16(std::string& out, std::u16string_view u) {
  for (char16_t c : u) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
}

}  // namespace

Result<std::size_t> dibBlockSize(const capImg& img) {
  if (img.W <= 0 || img.H <= 0) return fail("imagem vazia");
  const std::uint64_t w = static_cast<std::uint64_t>(img.W), h = static_cast<std::uint64_t>(img.H);
  // This cannot wrap: both sides are below 2^31, so the product stays below 2^64.
  const std::uint64_t pixels = w * 4 * h;
  if (pixels > 0xffffffffull - 40) return fail("imagem grande demais para a área de transferência");
  if (img.Pix.size() != pixels) return fail("tamanho dos pixels não confere com a imagem");
  return 40 + static_cast<std::size_t>(pixels);
}

// Checks nothing itself: img must have passed dibBlockSize, or the copies could run past out or
// Pix.
void writeDibBlock(const capImg& img, char* out) {
  const std::size_t w = static_cast<std::size_t>(img.W), h = static_cast<std::size_t>(img.H), row = w * 4;
  std::memset(out, 0, 40);  // compression BI_RGB (0), image size, resolutions and colour counts 0
  put32(out, 0, 40);
  put32(out, 4, static_cast<std::uint32_t>(w));
  put32(out, 8, static_cast<std::uint32_t>(h));  // positive: bottom-up rows
  put16(out, 12, 1);
  put16(out, 14, 32);
  // With h = 3, source row 0 lands at 40 + 2 * row and row 2 right after the header. Four bytes a
  // pixel already meet the DIB rule that rows are multiples of 4, so no padding is added.
  for (std::size_t i = 0; i < h; ++i) std::memcpy(out + 40 + (h - 1 - i) * row, img.Pix.data() + i * row, row);
}

Result<std::string> dibBlock(const capImg& img) {
  Result<std::size_t> n = dibBlockSize(img);
  if (!n) return fail(n.error());
  std::string b(*n, '\0');
  writeDibBlock(img, b.data());
  return b;
}

std::string unicodeTextBlock(std::string_view utf8) {
  std::string out;
  std::u16string u = toU16(utf8);
  out.reserve((u.size() + 1) * 2);
  appendU16(out, u);
  out.append(2, '\0');
  return out;
}

std::string hdropBlock(const std::vector<std::string>& paths) {
  std::string out(20, '\0');
  put32(out, 0, 20);
  put32(out, 16, 1);
  for (const std::string& p : paths) {
    appendU16(out, toU16(p));
    out.append(2, '\0');
  }
  // The extra NUL ends the list: one path "a" gives 20 + 2 + 2 + 2 = 26 bytes.
  out.append(2, '\0');
  return out;
}

Status copyPNGToClipboard(std::string_view png) {
  auto img = decodePNGOverWhite(png);
  if (!img) return fail(img.error());
  if (!copyToClipboard(*img)) return fail(kClipboardFailed);
  return {};
}

}  // namespace qm
