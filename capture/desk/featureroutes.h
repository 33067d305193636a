#pragma once
// The page's doors to the clipboard, the Desktop, the folder picker and start
// at login: "/api/clipboard/text", "/api/clipboard/files",
// "/api/clipboard/png", "/api/desktop/png", "/api/desktop/reveal",
// "/api/pickfolder", "/api/print/autostart".
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "server/http.h"
#include "server/launcher.h"

namespace qm {

// What the routes reach outside the server. Tests put recorders here.
struct FeatureDeps {
  std::string root;                                        // the notebook folder
  std::function<std::string()> desktopDir;                 // the Desktop folder, "" when unknown
  std::function<LocalTime()> now = localNow;               // local time of a request
  Launcher* launcher = nullptr;                            // systemLauncher() when null
  std::function<bool(std::string_view)> copyText;          // clipboard writes
  std::function<Status(std::string_view)> copyPNG;
  std::function<bool(const std::vector<std::string>&)> copyFiles;
  std::function<std::string(const std::string&)> pickFolder;  // the dialog, "" when cancelled
  std::function<Status(bool)> setAutostart;
  std::function<bool()> autostartOn;
};

// The user's Desktop folder (the known folder; else "Desktop" in the home
// folder), "" when neither is known.
std::string desktopFolder();

// The real ones: the capture code's clipboard, dialog and Run key, the
// Desktop known folder, the system launcher.
FeatureDeps systemFeatureDeps(const std::string& root);

inline constexpr size_t kPngBodyLimit = 80u << 20;  // 83,886,080 bytes

// The Desktop file name of a page's PNG: the name with white space trimmed
// and < > : " / \ | ? * and control characters turned into "-" ("Quillmark
// print" when that is empty or longer than 80 characters), a blank, and the
// date and time "YYYY-MM-DD HH-MM-SS". Without ".png".
std::string desktopStem(std::string_view name, const LocalTime& t);

void handleClipboardText(Call& c, const FeatureDeps& d);
void handleClipboardFiles(Call& c, const FeatureDeps& d);
void handleClipboardPNG(Call& c, const FeatureDeps& d);
void handleDesktopPNG(Call& c, const FeatureDeps& d);
void handleDesktopReveal(Call& c, const FeatureDeps& d);
void handlePickFolder(Call& c, const FeatureDeps& d);
void handlePrintAutostart(Call& c, const FeatureDeps& d);

}  // namespace qm
