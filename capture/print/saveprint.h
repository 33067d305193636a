#pragma once
// The save of one print: PNG, clipboard, PC copy, the print record, the
// queue and the notice. Runs on a background task of its own; everything it
// reaches outside this file comes in through saveDeps so that the order and
// the decisions can be checked without windows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/png/capimg.h"
#include "capture/print/printconfig.h"
#include "capture/print/printrec.h"
#include "common/clock.h"
#include "common/result.h"

namespace qm {

// Unix ms until which the next print opens for drawing; 0 when not armed.
std::atomic<std::int64_t>& drawUntil();
// A page-requested print minimised the notebook and has not ended.
std::atomic<std::int32_t>& directPrint();

inline constexpr std::int64_t kDrawWindowMs = 120'000;
// The next print within 120 s opens for drawing.
void armDraw();
bool drawArmed();

struct pngFile {
  std::string rel;   // relative to the notebook folder, "/" separators
  std::string full;  // on disk
};

struct saveDeps {
  // Writes the PNG named after the local time of the save; it logs its own
  // failures.
  std::function<Result<pngFile>(const capImg&, const LocalTime&)> writePNG;
  std::function<void(const capImg&)> toClipboard;
  std::function<void(const std::string& file, const std::string& dir)> toPC;
  // The result card can take the print (WebView2 runs with its environment
  // and the card exists); without it every print takes the file path.
  std::function<bool()> cardReady;
  // Keeps the record for the card, queues it and shows the card.
  std::function<void(const printRec&)> toCard;
  std::function<bool()> trayShown;
  std::function<void(const std::string& title, const std::string& text)> balloon;
  std::function<Status(const printRec&)> queue;  // queuePrint
};

struct printTagPick {
  std::string tag, label, group;  // all empty: the general notebook
};

// The balloon text after a save: "Caderno geral" or "group › label".
std::string savedNotice(const printTagPick& t);

// The record of a print saved at unixMs into rel.
printRec printRecord(const capImg& img, const printTagPick& t, const std::string& rel, std::int64_t unixMs);

// The whole save (runs on the calling task). cfg is the copy taken when the
// print was accepted.
void savePrint(const capImg& img, const printTagPick& t, const printConfig& cfg, const saveDeps& deps);

}  // namespace qm
