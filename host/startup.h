#pragma once
// Start-up decisions that need no window: flags, folders, log rotation and
// the page address.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct StartFlags {
  bool posUpdate = false;  // "--pos-update"
  bool bandeja = false;    // "--bandeja"
  bool memotab = false;    // "--memotab"
};

// Exact, case-sensitive whole arguments after the program name; others ignored.
StartFlags parseFlags(const std::vector<std::string>& args);

// "C:\..." or "\\server\share..." (what Windows resolves without a current folder).
bool isAbsoluteWinPath(std::string_view p);

// The data folder: LOCALAPPDATA\Quillmark, or the known Local AppData folder
// when the variable is empty or not absolute (a relative data folder would
// land in the current directory).
std::string resolveDataDir(std::string_view localAppDataEnv, std::string_view knownLocalAppData);

// Moves last run's "quillmark.log" to "quillmark-anterior.log" and returns
// the log to open: "quillmark.log", or "quillmark-2.log" when the old log
// could not be moved and still exists (another instance holds it).
std::string rotateLog(const std::string& dataDir);

// "http://127.0.0.1:%d/Quillmark.html?t=%s" [+ "&memotab=1"].
std::string buildPageURL(int port, std::string_view token, bool memotab);
// The part of an address before the first "?" (what may be logged).
std::string withoutQuery(std::string_view url);

// The two texts of the missing-page box: text and caption.
struct MissingPageBox {
  std::string text;
  std::string caption;
};
MissingPageBox missingPageBox(bool fromTemp, std::string_view programDir);

}  // namespace qm
