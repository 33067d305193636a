/*
 * Accepts a file only when the platform's trust verdict is zero and a signer name equals an
 * expected publisher. The verdict comes first; then the file is read, its certificate table
 * located through the PE headers, and that slice handed to the platform's name parser.
 */
#include "server/authenticode.h"

#include <algorithm>
#include <cstdio>

#include "common/fs.h"

namespace qm {

namespace {

// Little-endian reads at a bounds-checked offset.
std::uint32_t le32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
std::uint16_t le16(std::string_view b, size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::optional<std::string_view> peCertTable(std::string_view image) {
  if (image.size() < 64) return std::nullopt;
  // 64-bit arithmetic throughout: offsets near 4 GiB must not wrap.
  const std::uint64_t size = image.size();
  const std::uint64_t pe = le32(image, 60);
  if (pe + 26 > size) return std::nullopt;
  const std::uint16_t magic = le16(image, static_cast<size_t>(pe + 24));
  // From pe, 24 bytes of signature and file header, then 112 (PE32+, magic 0x20B) or 96 more: 136
  // or 120.
  const std::uint64_t dir = pe + (magic == 0x20B ? 136 : 120);
  if (dir + 40 > size) return std::nullopt;
  // Entry 4 at 8 bytes each gives 32; unlike other entries, its address is a file offset, so it
  // indexes image directly.
  const std::uint64_t off = le32(image, static_cast<size_t>(dir + 32));
  const std::uint64_t len = le32(image, static_cast<size_t>(dir + 36));
  if (off == 0 || len == 0 || off + len > size) return std::nullopt;
  // The view borrows from image, which must outlive it.
  return image.substr(static_cast<size_t>(off), static_cast<size_t>(len));
}

Status authenticodeCheck(const std::string& path, const std::vector<std::string>& publishers, const TrustOps& ops) {
  if (std::uint32_t code = ops.verifyTrust(path); code != 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "assinatura digital inválida (código %#x)", static_cast<unsigned>(code));
    return fail(buf);
  }
  auto image = fs::readFile(path);
  if (!image) return fail(image.error());
  auto table = peCertTable(*image);
  if (!table) return fail("arquivo sem assinatura");
  auto names = ops.signerNames(*table);
  // Names that cannot be read end in the same refusal as a mismatch.
  if (names) {
    for (const std::string& n : *names)
      if (std::find(publishers.begin(), publishers.end(), n) != publishers.end()) return {};
  }
  return fail("assinado por fabricante inesperado");
}

}  // namespace qm
