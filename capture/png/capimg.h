#pragma once
// One grabbed image, as the grabbing code, the picker and the snip overlay
// hand it to the after-capture step and the save.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// One window's part of a cut-out print.
struct winShare {
  std::string t;  // title; the taskbar reads "(barra de tarefas)"
  std::string p;  // program file name, left out when empty
  double s = 0;   // share of the region's sample points, 0 to 1
  std::array<int, 4> r{};  // x, y, width, height relative to the region
};

struct capImg {
  int W = 0;
  int H = 0;
  // W x H x 4 bytes, rows top to bottom, each pixel blue, green, red, alpha
  // (every grab sets alpha to 255).
  std::vector<std::uint8_t> Pix;
  std::string Title;  // window title; empty for screen prints
  std::string Proc;   // lower-case executable file name with ".exe", or empty
  std::string Mode;   // "janela", "tela" or "recorte"
  std::vector<winShare> Titles;  // region prints: the windows making up the region
};

}  // namespace qm
