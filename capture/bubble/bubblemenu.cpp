/*
 * Turns the print settings and recording state into menu rows, maps a chosen row's id back to an
 * action key, and packs the bubble's status as JSON. It keeps no state, so labels and check marks
 * are as fresh as the arguments of each call.
 */
#include "capture/bubble/bubblemenu.h"

#include <cstdio>

namespace qm {

namespace {

// The tab puts the shortcut in the menu's right-hand column; with no shortcut set, the text stays
// without one.
std::string withKey(std::string text, const std::string& combo) {
  if (!combo.empty()) text += "\t" + combo;
  return text;
}

}  // namespace

std::vector<bubMenuItem> bubbleMenuItems(const printConfig& cfg, bool recording, std::int64_t recSecs, bool showCap) {
  std::string rec;
  if (recording) {
    if (recSecs < 0) recSecs = 0;
    char buf[64];
    // Minutes do not roll over into hours: 125 seconds shows 2:05 and 3700 shows 61:40.
    std::snprintf(buf, sizeof buf, "Parar gravação (%d:%02d)", static_cast<int>(recSecs / 60),
                  static_cast<int>(recSecs % 60));
    rec = withKey(buf, cfg.hotRecord);
  } else {
    rec = withKey("Gravar vídeo da tela", cfg.hotRecord);
  }
  return {
      {bubMenuRec, rec},
      {},
      {bubMenuWindow, withKey("Print — clicar numa janela (mesa, lobby, navegador)", cfg.hotRegion)},
      {bubMenuCrop, "Print — recortar área"},
      {bubMenuDraw, withKey("Print e desenhar (setas, texto, marca-texto)", cfg.hotDraw)},
      {bubMenuScreen, withKey("Print da tela inteira", cfg.hotScreen)},
      {bubMenuEquity, "Equity rápido (desenhar spots, aula)"},
      {},
      {bubMenuBook, "Abrir o caderno"},
      {bubMenuVideo, "Ver meus vídeos"},
      {bubMenuImages, "Ver meus prints"},
      {},
      {bubMenuAskTag, "Perguntar a pasta depois do print", cfg.askTag},
      {bubMenuSettings, "Para onde vão os prints e vídeos…"},
      {},
      {bubMenuCapture, "Aparecer nas gravações de tela (OBS, Zoom…)", showCap},
      {bubMenuSizeReset, "Tamanho normal do ícone"},
      {bubMenuHide, "Esconder este ícone (até reabrir o Quillmark)"},
  };
}

// Recording and idle share one id, so the first row gives "rec" in both states. Separators and the
// toggle, settings, size and hide rows fall to the default.
std::string bubMenuAction(unsigned id) {
  switch (id) {
    case bubMenuRec: return "rec";
    case bubMenuWindow: return "window";
    case bubMenuCrop: return "crop";
    case bubMenuDraw: return "draw";
    case bubMenuScreen: return "screen";
    case bubMenuEquity: return "equity";
    case bubMenuBook: return "book";
    case bubMenuVideo: return "video";
    case bubMenuImages: return "images";
    default: return "";
  }
}

Json bubbleStatusJson(const bubStatusRec& s) {
  // A bubble that does not exist is reported as not visible, whatever the visible flag holds.
  return Json{{"exists", s.exists}, {"visible", s.exists && s.visible}, {"x", s.x}, {"y", s.y}, {"size", s.size},
              {"hidden", s.hidden}, {"err", s.err}, {"off", s.off}, {"showCap", s.showCap}};
}

}  // namespace qm
