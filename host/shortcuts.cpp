#include "host/shortcuts.h"

#include <cstdint>

#include "common/fs.h"
#include "common/log.h"
#include "common/utf.h"

namespace qm {

namespace {

constexpr std::string_view kMarker = "atalhos-zip-v1.ok";
constexpr std::string_view kDesc = "Quillmark - caderno de estudo de poker";
constexpr std::string_view kMemotabDesc = "memotab - bloco de notas do Quillmark";

// Shell Link flags.
constexpr std::uint32_t kHasName = 0x4, kHasLinkInfo = 0x2, kHasWorkingDir = 0x10, kHasArguments = 0x20,
                        kHasIconLocation = 0x40, kIsUnicode = 0x80;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void zeros(std::string& out, size_t n) { out.append(n, '\0'); }

// One byte per character: ASCII as it is, anything else (a whole surrogate
// pair included) as "?".
std::string oneByte(std::string_view text) {
  std::u16string u = toU16(text);
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) ++i;
    out.push_back(c > 127 ? '?' : char(c));
  }
  return out;
}

// One StringData entry: the count of UTF-16 units, then the units.
void putString(std::string& out, std::string_view text) {
  std::string u = lnkUTF16(text);
  put16(out, std::uint16_t(u.size() / 2));
  out += u;
}

}  // namespace

std::string lnkUTF16(std::string_view text) {
  std::string out;
  for (char16_t c : toU16(text)) put16(out, std::uint16_t(c));
  return out;
}

std::string buildLnk(std::string_view target, std::string_view args, std::string_view workDir, std::string_view desc,
                     int iconIndex, std::string_view iconFile) {
  std::uint32_t flags = kHasLinkInfo | kHasWorkingDir | kHasIconLocation | kIsUnicode;
  if (!desc.empty()) flags |= kHasName;
  if (!args.empty()) flags |= kHasArguments;

  std::string out;
  // ShellLinkHeader.
  put32(out, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  out.append(reinterpret_cast<const char*>(clsid), 16);
  put32(out, flags);
  put32(out, 0x20);  // archive
  zeros(out, 8 * 3 + 4);  // three file times and the file size
  put32(out, std::uint32_t(iconIndex));
  put32(out, 1);  // normal window
  zeros(out, 2 + 10);  // hot key, reserved

  // LinkInfo with the Unicode path.
  std::string ansi = oneByte(target);
  ansi.push_back('\0');
  std::string wide = lnkUTF16(target);
  wide.append(2, '\0');
  const std::uint32_t a = std::uint32_t(ansi.size()), u = std::uint32_t(wide.size());
  put32(out, 56 + a + u);
  put32(out, 36);
  put32(out, 1);  // VolumeIDAndLocalBasePath
  put32(out, 36);
  put32(out, 53);
  put32(out, 0);
  put32(out, 53 + a);
  put32(out, 54 + a);
  put32(out, 54 + a + u);
  // VolumeID: fixed drive, no serial number, an empty label.
  put32(out, 17);
  put32(out, 3);
  put32(out, 0);
  put32(out, 16);
  out.push_back('\0');
  out += ansi;
  out.push_back('\0');  // empty common path suffix
  out += wide;
  put16(out, 0);  // empty Unicode suffix

  // StringData.
  if (!desc.empty()) putString(out, desc);
  putString(out, workDir);
  if (!args.empty()) putString(out, args);
  putString(out, iconFile);
  put32(out, 0);  // terminal block
  return out;
}

int ensureSaleShortcutsIn(const ShortcutDeps& d) {
  if (d.fromTemp) return -1;
  std::string marker = fs::join(d.dataDir, kMarker);
  if (fs::exists(marker)) return -1;
  if (d.exe.empty()) return -1;
  std::string workDir = fs::dirName(d.exe);
  struct Row {
    const std::string& folder;
    std::string_view name, args, desc;
    int icon;
  };
  const Row rows[] = {
      {d.desktop, "Quillmark.lnk", "", kDesc, 0},
      {d.programs, "Quillmark.lnk", "", kDesc, 0},
      {d.programs, "memotab.lnk", "--memotab", kMemotabDesc, 1},
  };
  int count = 0;
  for (const Row& r : rows) {
    if (r.folder.empty()) continue;
    std::string path = fs::join(r.folder, r.name);
    if (fs::exists(path)) continue;
    // Made only when nothing of that name exists; a failed write leaves no torn file behind.
    auto made = fs::createNew(path, buildLnk(d.exe, r.args, workDir, r.desc, r.icon, d.exe));
    if (made && *made) ++count;
  }
  (void)fs::writeFile(marker, "ok");
  logln("atalhos criados:", count);
  return count;
}

}  // namespace qm
