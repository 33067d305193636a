#pragma once
// The portable half of taskbar identities and satellite grouping: the
// identity properties of a window, the satellite marker, the app-window
// style, and the watcher's bookkeeping between scans.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

constexpr std::string_view kMainAppID = "Larkspire.Quillmark";
constexpr std::string_view kMemotabAppID = "Larkspire.Memotab";

// One property of the AppUserModel set (its property id) and its text.
struct identityProp {
  unsigned id;
  std::string text;
};
// The four properties in the order they are written: relaunch command (2),
// its display name (4), its icon (3), the ID (5) last.
std::vector<identityProp> identityProps(const std::string& exe, bool memotab);
// The executable the identities name: programDir\Quillmark.exe when it
// exists, else the running executable.
std::string identityExe(const std::string& programDir, const std::string& runningExe,
                        const std::function<bool(const std::string&)>& exists);

// A title ending in two U+2063.
bool isSatellite(std::string_view title);

constexpr std::uint32_t kExAppWindow = 0x40000, kExToolWindow = 0x80;
// WS_EX_APPWINDOW set, WS_EX_TOOLWINDOW cleared, every other bit kept.
constexpr std::uint32_t appWindowStyle(std::uint32_t ex) { return (ex | kExAppWindow) & ~kExToolWindow; }
// Whether grouping a window must hide, unown, restyle and show it.
constexpr bool needsRestyle(std::uint32_t ex, bool hasOwner) { return appWindowStyle(ex) != ex || hasOwner; }

// The watcher's state between scans.
class SatelliteBook {
 public:
  // Takes one scan's satellites (enumeration order): returns the new ones to
  // group, in order, and forgets every known one the scan did not find.
  std::vector<std::uintptr_t> step(const std::vector<std::uintptr_t>& found);
  bool knows(std::uintptr_t w) const { return known_.count(w) > 0; }

 private:
  std::set<std::uintptr_t> known_;
};

}  // namespace qm
