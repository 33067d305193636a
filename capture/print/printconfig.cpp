#include "capture/print/printconfig.h"

#include <atomic>
#include <cstdint>

#include "common/appstate.h"
#include "common/fs.h"

namespace qm {

namespace {

// The current record, published whole: a reader takes the pointer and never
// waits, above all not for a thread that is writing the file (the mouse hook
// reads it on every left press, and a hook that overruns the system's limit
// is removed for good without a word).
std::atomic<std::shared_ptr<const printConfig>>& current() {
  static std::atomic<std::shared_ptr<const printConfig>> rec{std::make_shared<const printConfig>()};
  return rec;
}

// Serialises the changes of the record (copy, change, publish). Held for
// work in memory only; taken after printCfgMu when both are held.
std::mutex& recordMu() {
  static std::mutex mu;
  return mu;
}

// Orders the publications of the record. Every publication takes the next
// number; a load takes its number before it reads the file, so a record
// published with a higher one may be newer than what the load read (a
// recent-tag rewrite publishes after it replaced the file).
std::atomic<std::uint64_t>& publishTicket() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}
// The number of the current record. Under recordMu.
std::uint64_t& publishedSeq() {
  static std::uint64_t n = 0;
  return n;
}

// The load's reader; null: fs::readFile.
std::atomic<std::shared_ptr<const printCfgReader>>& loadReader() {
  static std::atomic<std::shared_ptr<const printCfgReader>> r;
  return r;
}

// The file writer; empty: fs::writeAtomic. Read and set under printCfgMu.
printCfgWriter& writer() {
  static printCfgWriter w;
  return w;
}

// Under printCfgMu.
Status writeFileLocked(const std::string& text) {
  if (writer()) return writer()(printConfigPath(), text);
  return fs::writeAtomic(printConfigPath(), text, 0644);
}

// Under recordMu: the current record with one change, published.
template <class Change>
void publishChanged(Change change) {
  auto next = std::make_shared<printConfig>(*current().load());
  change(*next);
  current().store(std::move(next));
  publishedSeq() = ++publishTicket();
}

// The lenient reader: a field takes the member's value only when the member
// is present and of the field's type.
void take(const Json& obj, std::string_view key, bool& out) {
  if (const Json* v = jsonFind(obj, key); v && v->is_boolean()) out = v->get<bool>();
}

void take(const Json& obj, std::string_view key, std::string& out) {
  if (const Json* v = jsonFind(obj, key); v && v->is_string()) out = v->get<std::string>();
}

void take(const Json& obj, std::string_view key, int& out) {
  const Json* v = jsonFind(obj, key);
  if (!v) return;
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) out = static_cast<int>(n);
  } else if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n <= INT32_MAX) out = static_cast<int>(n);
  }
}

// A list of texts is taken only when every element is a text: a list with a
// stray element keeps the field as it was rather than gaining an empty name
// (which, as a program-name filter, would match every program).
void take(const Json& obj, std::string_view key, CfgList<std::string>& out) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_array()) return;
  std::vector<std::string> list;
  for (const Json& e : *v) {
    if (!e.is_string()) return;
    list.push_back(e.get<std::string>());
  }
  out = cfgList(std::move(list));
}

// Lists of records: every element must be an object (or null, read as an
// empty record); each one is read as leniently as the top level.
template <class T, class Read>
void takeRecords(const Json& obj, std::string_view key, CfgList<T>& out, Read read) {
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_array()) return;
  std::vector<T> list;
  for (const Json& e : *v) {
    if (!e.is_object() && !e.is_null()) return;
    T item{};
    if (e.is_object()) read(e, item);
    list.push_back(std::move(item));
  }
  out = cfgList(std::move(list));
}

void readTag(const Json& o, printTag& t) {
  take(o, "id", t.id);
  take(o, "label", t.label);
}

void readGroup(const Json& o, printGroup& g) {
  take(o, "name", g.name);
  takeRecords(o, "tags", g.tags, readTag);
}

void readTagKey(const Json& o, tagKey& k) {
  take(o, "key", k.key);
  take(o, "tag", k.tag);
  take(o, "mode", k.mode);
}

void readBubble(const Json& o, bubbleCfg& b) {
  take(o, "color", b.color);
  take(o, "idle", b.idle);
  take(o, "items", b.items);
  take(o, "click", b.click);
}

}  // namespace

printConfig printConfigDefaults() {
  printConfig c;
  c.hotRegion = "Alt+Shift+S";
  c.hotWindow = "Alt+Shift+W";
  c.hotRecord = "Alt+Shift+R";
  c.ctrlClick = true;
  c.clickMod = "ctrl";
  c.askTag = true;
  c.sound = true;
  c.tray = true;
  c.notify = true;
  return c;
}

void decodePrintConfig(std::string_view text, printConfig& c) {
  auto doc = jsonParse(text);
  if (!doc || !doc->is_object()) return;
  const Json& o = *doc;
  take(o, "enabled", c.enabled);
  take(o, "hotRegion", c.hotRegion);
  take(o, "hotWindow", c.hotWindow);
  take(o, "hotScreen", c.hotScreen);
  take(o, "hotRecord", c.hotRecord);
  take(o, "hotDraw", c.hotDraw);
  take(o, "noBubble", c.noBubble);
  if (const Json* b = jsonFind(o, "bubble"); b && b->is_object()) readBubble(*b, c.bubble);
  take(o, "copyDir", c.copyDir);
  take(o, "copyPrints", c.copyPrints);
  take(o, "copyVideos", c.copyVideos);
  take(o, "ctrlClick", c.ctrlClick);
  take(o, "clickMod", c.clickMod);
  take(o, "askTag", c.askTag);
  take(o, "snipCard", c.snipCard);
  take(o, "clipboard", c.clipboard);
  take(o, "sound", c.sound);
  take(o, "tray", c.tray);
  take(o, "notify", c.notify);
  take(o, "onlyProcs", c.onlyProcs);
  take(o, "exceptProcs", c.exceptProcs);
  takeRecords(o, "groups", c.groups, readGroup);
  takeRecords(o, "tagKeys", c.tagKeys, readTagKey);
  take(o, "recent", c.recent);
}

std::vector<std::string> recentWith(const std::vector<std::string>& recent, std::string_view id) {
  constexpr size_t kMax = 8;
  std::vector<std::string> out{std::string(id)};
  for (const std::string& r : recent) {
    if (out.size() >= kMax) break;
    if (r != id) out.push_back(r);
  }
  return out;
}

std::string printConfigPath() {
  return fs::join(fs::join(app().programDir, "data"), "print-config.json");
}

void loadPrintConfig() {
  // Read without printCfgMu: every write of the file is an atomic replace, so
  // a read never sees half a file; and the main thread, where the mouse hook
  // runs, must never wait for a writer stalled inside its write.
  static std::atomic<bool> loaded{false};
  for (;;) {
    const std::uint64_t ticket = ++publishTicket();
    const auto reader = loadReader().load();
    auto text = reader ? (*reader)(printConfigPath()) : fs::readFile(printConfigPath());
    if (!text && loaded && fs::exists(printConfigPath())) {
      // There but not readable now (another program holds it, a replace is
      // under way): the current record stands instead of the defaults.
      return;
    }
    auto fresh = std::make_shared<printConfig>(printConfigDefaults());
    if (text) decodePrintConfig(*text, *fresh);
    std::lock_guard l(recordMu());
    // A record published since the read began may be newer than the file
    // as read: it stays, and the file, rewritten by then, is read again.
    if (publishedSeq() > ticket) continue;
    current().store(std::move(fresh));
    publishedSeq() = ticket;
    loaded = true;
    return;
  }
}

std::shared_ptr<const printConfig> printCfgSnapshot() { return current().load(); }

printConfig getPrintCfg() { return *current().load(); }

void setAskTag(bool on) {
  std::lock_guard l(recordMu());
  publishChanged([on](printConfig& c) { c.askTag = on; });
}

void rememberRecentTag(std::string_view id) {
  // One writer of the file at a time, in the order they came: the file ends
  // with the newest list.
  std::lock_guard file(printCfgMu());
  std::vector<std::string> list;
  {
    std::lock_guard l(recordMu());
    const auto cur = current().load();
    list = recentWith(cur->recent ? *cur->recent : std::vector<std::string>{}, id);
    publishChanged([&](printConfig& c) { c.recent = cfgList(list); });
  }
  auto text = fs::readFile(printConfigPath());
  if (!text) return;
  auto doc = jsonParse(*text);
  if (!doc || !doc->is_object()) return;
  (*doc)["recent"] = list;
  // A failed write leaves the old file; the list in memory stands.
  (void)writeFileLocked(jsonTextIndented(*doc));
  // A load that read the file while this write was under way took the older
  // list: the newest one is published again.
  std::lock_guard l(recordMu());
  publishChanged([&](printConfig& c) { c.recent = cfgList(list); });
}

Status writePrintConfigFile(std::string_view text) {
  std::lock_guard file(printCfgMu());
  return writeFileLocked(std::string(text));
}

void setPrintCfgLoadReader(printCfgReader r) {
  loadReader().store(r ? std::make_shared<const printCfgReader>(std::move(r)) : nullptr);
}

void setPrintCfgWriter(printCfgWriter w) {
  std::lock_guard file(printCfgMu());
  writer() = std::move(w);
}

}  // namespace qm
