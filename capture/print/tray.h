#pragma once
// The tray icon's texts, menu and balloons: what the icon shows and offers,
// apart from the shell calls (capture/print/win/tray.cpp).
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A balloon on the tray icon; any thread. Nothing is shown while the icon
// does not exist (the shell refuses it).
void trayBalloon(const std::string& title, const std::string& text);

inline constexpr const char* kTrayTip = "Quillmark — Print ativo";
// Fields of the icon record, in UTF-16 units with their terminating NUL.
inline constexpr size_t kTipField = 128, kTitleField = 64, kInfoField = 256;

// text in UTF-16, cut to fit a field of `field` units with its NUL; a cut
// never splits a surrogate pair.
std::u16string fitField(std::string_view utf8, size_t field);

struct trayItem {
  unsigned id = 0;  // 0: a separator
  std::string text;
};
enum trayId : unsigned { trayOpen = 11, traySnip = 12, trayScreen = 13, trayQuit = 14 };
// The menu, top to bottom: open, separator, cut the screen (with the
// configured key combination after a tab), whole screen, separator, quit.
std::vector<trayItem> trayMenuItems(const std::string& hotRegion);

}  // namespace qm
