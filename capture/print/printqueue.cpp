/*
 * Keeps the print queue as text with one JSON record per line: a save appends, the page reads what
 * is pending and later acknowledges it by id, which rewrites or deletes the file. Reading and
 * filtering share one line walker and work on plain text, apart from the file. The functions that
 * touch the file take the queue lock themselves.
 */
#include "capture/print/printqueue.h"

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/events.h"
#include "common/fs.h"
#include "common/log.h"

namespace qm {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

template <class F>
void eachLine(std::string_view text, F f) {
  size_t start = 0;
  // With "a\n" the second pass starts at 2, equal to the size: it sees an empty line, skips it and
  // ends.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = trim(text.substr(start, nl == text.npos ? text.npos : nl - start));
    if (!line.empty()) f(line);
    if (nl == text.npos) break;
    start = nl + 1;
  }
}

std::string dataDirOfNotebook() { return fs::join(app().programDir, "data"); }

}  // namespace

std::string queuePath() { return fs::join(dataDirOfNotebook(), "prints-fila.jsonl"); }

Status queuePrint(const printRec& rec) {
  std::string line = printRecJson(rec) + "\n";
  Status wrote;
  {
    std::lock_guard l(printsQueueMu());
    wrote = fs::makeDirs(dataDirOfNotebook());
    if (wrote) wrote = fs::appendFile(queuePath(), line, 0644);
  }
  if (!wrote) logln("print save: fila:", wrote.error());
  // Runs after the queue lock is released, because this call takes printCfgMu. A failed append
  // skips neither this nor the event.
  if (!rec.tag.empty()) rememberRecentTag(rec.tag);
  notifyEvent("print");
  return wrote;
}

std::vector<JsonOrdered> pendingRecords(std::string_view text) {
  std::vector<JsonOrdered> out;
  eachLine(text, [&](std::string_view line) {
    if (auto v = jsonParseOrdered(line)) out.push_back(std::move(*v));
  });
  return out;
}

// A line that does not parse, or has no string id, cannot match and is kept, so an acknowledgement
// never discards it.
std::string queueWithout(std::string_view text, const std::set<std::string>& ids) {
  std::string out;
  eachLine(text, [&](std::string_view line) {
    if (auto v = jsonParseOrdered(line); v && v->is_object()) {
      auto it = v->find("id");
      if (it != v->end() && it->is_string() && ids.contains(it->get<std::string>())) return;
    }
    out.append(line);
    out.push_back('\n');
  });
  return out;
}

std::vector<JsonOrdered> readPending() {
  Result<std::string> text;
  {
    std::lock_guard l(printsQueueMu());
    text = fs::readFile(queuePath());
  }
  return text ? pendingRecords(*text) : std::vector<JsonOrdered>{};
}

Status ackPrints(const std::set<std::string>& ids) {
  std::lock_guard l(printsQueueMu());
  std::string path = queuePath();
  if (!fs::exists(path)) return {};
  auto text = fs::readFile(path);
  if (!text) return fail(text.error());
  std::string rest = queueWithout(*text, ids);
  if (!rest.empty()) return fs::writeAtomic(path, rest, 0644);
  Status gone = fs::remove(path);
  // A failed removal counts only while the file is still there.
  if (!gone && fs::exists(path)) return gone;
  return {};
}

}  // namespace qm
