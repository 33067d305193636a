/*
 * Keeps the print shown on the result card and the commands waiting for the page, and works out
 * the card's address, place and saved size. One mutex guards the print, the last id and the
 * commands, since they are reached through free functions from different callers. A print enters
 * through snipPut and leaves through snipTake; commands enter through snipCmd and leave together
 * through snipTakeCmds.
 */
#include "capture/snip/snipcard.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "capture/print/printqueue.h"
#include "common/events.h"
#include "common/fs.h"
#include "common/json.h"

namespace qm {

namespace {

struct SnipState {
  std::mutex mu;  // snipMu
  std::map<std::string, printRec> pending;
  std::string lastID;
  std::vector<snipCommand> cmds;
};

SnipState& snip() {
  static SnipState s;
  return s;
}

}  // namespace

Status snipPut(const printRec& rec) {
  {
    std::lock_guard l(snip().mu);
    snip().pending.clear();
    snip().pending[rec.id] = rec;
    snip().lastID = rec.id;
  }
  printRec queued = rec;
  // Only the queued copy changes; the card's record keeps its own draw value.
  queued.draw = false;
  return queuePrint(queued);
}

void snipCmd(snipCommand cmd) {
  {
    // Released before the event goes out, so whoever it wakes finds the command queued and the
    // lock free.
    std::lock_guard l(snip().mu);
    snip().cmds.push_back(std::move(cmd));
  }
  notifyEvent("print-cmd");
}

std::vector<snipCommand> snipTakeCmds() {
  std::lock_guard l(snip().mu);
  // Swapping in an empty list hands each command out once.
  return std::exchange(snip().cmds, {});
}

std::optional<printRec> snipFind(const std::string& id) { return snipTake(id, false); }

std::optional<printRec> snipTake(const std::string& id, bool remove) {
  std::lock_guard l(snip().mu);
  auto it = snip().pending.find(id);
  if (it == snip().pending.end()) return std::nullopt;
  // Copied before the erase, which destroys the map's record. The last id stays as it was.
  printRec rec = it->second;
  if (remove) snip().pending.erase(it);
  return rec;
}

std::string snipLastID() {
  std::lock_guard l(snip().mu);
  return snip().lastID;
}

void snipReset() {
  std::lock_guard l(snip().mu);
  snip().pending.clear();
  snip().lastID.clear();
  snip().cmds.clear();
}

std::string snipURL(int port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/app/snip.html?t=" + token + "&id=" + snipLastID();
}

cardRect snipPlacement(const monInfo& mon, int savedW, int savedH) {
  // A monitor 2160 high gives 2.0, hence a card of 880 x 860; one 720 high stays at 1.0.
  double scale = std::max(1.0, (mon.Mon.bottom - mon.Mon.top) / 1080.0);
  long long workW = (long long)mon.Work.right - mon.Work.left;
  long long workH = (long long)mon.Work.bottom - mon.Work.top;
  cardRect r;
  if (savedW >= 1 && savedH >= 1) {
    // On a work area 1000 wide, a saved width of 1200 becomes 960.
    r.w = (int)std::min<long long>(savedW, workW - 40);
    r.h = (int)std::min<long long>(savedH, workH - 40);
  } else {
    r.w = (int)(440 * scale);
    r.h = (int)(430 * scale);
  }
  int margin = (int)(16 * scale);
  r.x = mon.Work.right - r.w - margin;
  r.y = mon.Work.bottom - r.h - margin;
  return r;
}

std::string snipSizePath(const std::string& dataDir) { return fs::join(dataDir, "print-cartao.json"); }

void snipSaveSize(const std::string& dataDir, int w, int h) {
  // A smaller size leaves the file as it was.
  if (w < 300 || h < 260) return;
  char text[64];
  std::snprintf(text, sizeof text, "{\"w\":%d,\"h\":%d}", w, h);
  (void)fs::writeAtomic(snipSizePath(dataDir), text, 0644);
}

std::pair<int, int> snipLoadSize(const std::string& dataDir) {
  auto text = fs::readFile(snipSizePath(dataDir));
  if (!text) return {0, 0};
  auto doc = jsonParse(*text);
  if (!doc || !doc->is_object()) return {0, 0};
  // Not checked against the saving minimum; snipPlacement takes values below 1 as no saved size.
  return {(int)jsonInt(*doc, "w"), (int)jsonInt(*doc, "h")};
}

std::optional<int> snipHitCode(const std::string& name) {
  // "move" is the title bar's code, so Windows drags the window; the others resize from that edge
  // or corner.
  static const std::pair<const char*, int> table[] = {{"move", 2}, {"l", 10},  {"r", 11},  {"t", 12}, {"tl", 13},
                                                      {"tr", 14},  {"b", 15},  {"bl", 16}, {"br", 17}};
  for (const auto& [n, code] : table)
    if (name == n) return code;
  return std::nullopt;
}

}  // namespace qm
