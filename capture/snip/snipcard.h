#pragma once
// The print result card's portable side: the print it shows, the commands
// waiting for the notebook page, its address, its placement and its saved
// size. The window lives in host/win/snipcard.cpp; the routes in
// capture/sniproutes.cpp.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/print/printrec.h"
#include "common/monitors.h"
#include "common/result.h"

namespace qm {

using snipCommand = std::map<std::string, std::string>;

// Keeps rec as the card's only print and queues a copy of it with "draw"
// false, so the page receives the print exactly as on the file path.
Status snipPut(const printRec& rec);
// Queues a command for the page and announces "print-cmd".
void snipCmd(snipCommand cmd);
// Takes every waiting command, oldest first.
std::vector<snipCommand> snipTakeCmds();
// The card's print with this id, if it still holds it.
std::optional<printRec> snipFind(const std::string& id);
// The same, removed from the card when remove is set.
std::optional<printRec> snipTake(const std::string& id, bool remove);
std::string snipLastID();
// Forgets the card's print and commands (a new run, or a test).
void snipReset();

// "http://127.0.0.1:<port>/app/snip.html?t=<token>&id=<last id>".
std::string snipURL(int port, const std::string& token);

// The card's outer rectangle on the monitor under the cursor: a saved size
// cut to the work area less 40 pixels, or 440 x 430 scaled by the monitor's
// height / 1080 (at least 1); bottom-right of the work area with a margin of
// 16 x scale.
struct cardRect {
  int x = 0, y = 0, w = 0, h = 0;
};
cardRect snipPlacement(const monInfo& mon, int savedW, int savedH);

// dataDir + "/print-cartao.json".
std::string snipSizePath(const std::string& dataDir);
// Writes {"w":W,"h":H} only for at least 300 x 260; failures are ignored.
void snipSaveSize(const std::string& dataDir, int w, int h);
// The saved size, or (0, 0) when the file is missing or not JSON.
std::pair<int, int> snipLoadSize(const std::string& dataDir);

// The Windows hit-test value "/api/snip/grab" passes on for an edge name.
std::optional<int> snipHitCode(const std::string& name);

}  // namespace qm

namespace qm {

// The card window as the capture code reaches it: the host makes the window
// (it holds a web view) and fills these in, in captureHooks().card. Without
// them there is no card: the move routes do nothing, "copy" fails and every
// print takes the file path.
struct snipCardOps {
  bool (*exists)() = nullptr;                           // the card window was created
  std::optional<cardRect> (*windowRect)() = nullptr;    // its outer rectangle
  void (*moveTo)(int x, int y) = nullptr;               // same size and z-order, not activated
  void (*grab)(int hitCode) = nullptr;                  // posts msgCardGrab to the card
  Status (*copyPNG)(const std::string& path) = nullptr; // puts a PNG file on the clipboard
  void (*show)() = nullptr;       // main thread: places the card and shows the newest print
  void (*hide)() = nullptr;       // main thread
  bool (*available)() = nullptr;  // a print may go to the card (the web view runs); any thread
};

}  // namespace qm
