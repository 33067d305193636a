#pragma once
// The print configuration: the user's choices for prints and recordings,
// "data/print-config.json" in the notebook folder. The page writes the file
// whole; the host loads it, keeps one current record and hands out copies.
// The record is published whole, so readers never wait; printCfgMu guards
// every write of the file (one writer at a time, in order) and is never held
// together with printsQueueMu. Writes are atomic replaces, so the load reads
// the file without it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/printlocks.h"
#include "common/result.h"

namespace qm {

// A list of the configuration. Absent is null; a change puts a new list in
// place, so copies that share one stay valid.
template <class T>
using CfgList = std::shared_ptr<const std::vector<T>>;

template <class T>
CfgList<T> cfgList(std::vector<T> v) {
  return std::make_shared<const std::vector<T>>(std::move(v));
}

struct bubbleCfg {
  std::string color;  // "#rrggbb", empty: the bubble's own tint
  int idle = 0;       // idle opacity in percent
  CfgList<std::string> items;
  std::string click;
};

struct printTag {
  std::string id;
  std::string label;
};

struct printGroup {
  std::string name;
  CfgList<printTag> tags;
};

struct tagKey {
  std::string key;   // a combination, as for the hotkeys
  std::string tag;   // a tag id
  std::string mode;  // "region", "window", "screen", "draw", "record"; empty: "window"
};

// Value-initialised it is all zero, the state before the first load;
// printConfigDefaults() gives the defaults a missing key takes.
struct printConfig {
  bool enabled = false;
  std::string hotRegion, hotWindow, hotScreen, hotRecord, hotDraw;
  bool noBubble = false;
  bubbleCfg bubble;
  std::string copyDir;
  bool copyPrints = false;
  bool copyVideos = false;
  bool ctrlClick = false;
  std::string clickMod;
  bool askTag = false;
  bool snipCard = false;
  bool clipboard = false;
  bool sound = false;
  bool tray = false;
  bool notify = false;
  CfgList<std::string> onlyProcs;
  CfgList<std::string> exceptProcs;  // null: the built-in exclusion list; empty: none
  CfgList<printGroup> groups;
  CfgList<tagKey> tagKeys;
  CfgList<std::string> recent;  // tag ids, newest first, at most 8
};

printConfig printConfigDefaults();

// Decodes a JSON document over cfg: keys match without regard to case (an
// exact match wins), unknown keys are ignored, null and values of the wrong
// type keep what cfg holds. A text that is not JSON changes nothing.
void decodePrintConfig(std::string_view text, printConfig& cfg);

// At most 8 entries: id first, then the rest of recent in order without id.
std::vector<std::string> recentWith(const std::vector<std::string>& recent, std::string_view id);

// programDir + "/data/print-config.json".
std::string printConfigPath();


// Fresh defaults, the file decoded over them when it can be read, then the
// result becomes the current record. A file that is there but cannot be read
// now leaves the current record (once one was loaded). Never waits for a
// writer of the file. A record published after the read began (a recent-tag
// rewrite, another load) is never replaced by what this read gave: the file
// is read again.
void loadPrintConfig();
// A copy of the current record.
printConfig getPrintCfg();
// The current record itself, never changed once published: what a reader
// that must not wait takes (the mouse hook). Never waits for a writer.
std::shared_ptr<const printConfig> printCfgSnapshot();
// Makes id the newest recent tag in memory at once and, when the file holds a
// JSON object, in the file (written through a temporary name and replaced),
// after any write of the file already under way.
void rememberRecentTag(std::string_view id);
// The bubble menu's switch; lasts until the next load.
void setAskTag(bool on);
// The page's whole-file write, under printCfgMu like every access to the file.
Status writePrintConfigFile(std::string_view text);

// Writes the file's text (fs::writeAtomic in the program); tests put in one
// that stalls. Empty: the program's writer.
using printCfgWriter = std::function<Status(const std::string& path, const std::string& text)>;
void setPrintCfgWriter(printCfgWriter w);
// Reads the file's text for loadPrintConfig (fs::readFile in the program);
// tests put in one that stalls. Empty: the program's reader.
using printCfgReader = std::function<Result<std::string>(const std::string& path)>;
void setPrintCfgLoadReader(printCfgReader r);

}  // namespace qm
