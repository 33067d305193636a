#pragma once
// Shortcut files, written byte by byte in the Shell Link format, and the
// one-time shortcuts of the first start from a real folder.
#include <functional>
#include <string>
#include <string_view>

namespace qm {

// The text in UTF-16 little-endian (surrogate pairs beyond U+FFFF), no ending 0.
std::string lnkUTF16(std::string_view text);
// A complete shortcut file: target path, arguments ("" for none), working
// folder, description ("" for none), icon index and icon file.
std::string buildLnk(std::string_view target, std::string_view args, std::string_view workDir, std::string_view desc,
                     int iconIndex, std::string_view iconFile);

// What the one-time shortcuts need from the system.
struct ShortcutDeps {
  bool fromTemp = false;      // running from a zip or a temporary folder
  std::string exe;            // the running executable's full path ("" when unknown)
  std::string dataDir;        // holds the marker file
  std::string desktop;        // "" when the folder is unknown
  std::string programs;       // the Start menu's Programs folder, "" when unknown
};

// The number of shortcuts written, or -1 when nothing was done (from a
// temporary folder, the marker already there, or no executable path).
int ensureSaleShortcutsIn(const ShortcutDeps& d);

}  // namespace qm
