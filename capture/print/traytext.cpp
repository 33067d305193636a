/*
 * Cuts text to the tray record's fixed UTF-16 fields and lists the tray menu's entries.
 */
#include "capture/print/tray.h"
#include "common/utf.h"

namespace qm {

std::u16string fitField(std::string_view utf8, size_t field) {
  std::u16string u = toU16(utf8);
  if (field == 0) return u"";
  // One unit is kept for the NUL: a field of 64 holds at most 63 units of text.
  if (u.size() > field - 1) {
    u.resize(field - 1);
    if (!u.empty() && u.back() >= 0xD800 && u.back() <= 0xDBFF) u.pop_back();  // half a pair
  }
  return u;
}

std::vector<trayItem> trayMenuItems(const std::string& hotRegion) {
  return {{trayOpen, "Abrir o Quillmark"},
          {0, ""},
          {traySnip, "Recortar a tela\t" + hotRegion},
          {trayScreen, "Print da tela inteira"},
          {0, ""},
          {trayQuit, "Sair do Quillmark"}};
}

}  // namespace qm
