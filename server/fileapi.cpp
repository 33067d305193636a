/*
 * Answers the page's file requests with JSON, working on files below cfg_.root. Apart from open,
 * which takes a link from the body, the handlers turn the "path" query value into a full path
 * first and answer 400 when that fails. Those that change the disk resolve with target and then
 * ask a second rule, writeRefusal or deleteAllowed; those that just look resolve with plainTarget.
 * write and remove then take the target lock and, where the path has one, the print lock, in that
 * order. The configuration is completed in the constructor and shared by the handlers.
 */
#include "server/fileapi.h"

#include <algorithm>

#include "common/fs.h"
#include "common/log.h"
#include "common/utf.h"
#include "server/paths.h"
#include "common/printlocks.h"
#include "server/targetlocks.h"

namespace qm {

// replace takes the new file first and the target second, the order in which write() passes them.
WriteOps defaultWriteOps() {
  WriteOps ops;
  ops.writeTemp = [](const std::string& p, std::string_view d) { return fs::writeFileDurable(p, d, 0666); };
  ops.replace = [](const std::string& a, const std::string& b) { return fs::replaceFile(a, b); };
  ops.append = [](const std::string& p, std::string_view d) { return fs::appendFile(p, d, 0644); };
  return ops;
}

namespace {

void okOut(Call& c) { jsonOut(c.res, Json{{"ok", true}}); }

// JSON text written with the keys in the order given (records, not maps).
void rawJsonOut(Call& c, std::string text) {
  // -1 is the status httplib leaves in a response not yet set, so a status chosen earlier is kept.
  if (c.res.status == -1) c.res.status = 200;
  text.push_back('\n');
  c.res.set_content(text, "application/json; charset=utf-8");
}

// The name goes through jsonText because it may hold quotes or backslashes; the rest needs no
// escaping. A folder "a" of size 0 gives {"name":"a","dir":true,"size":0}.
std::string entryJson(const std::string& name, bool dir, std::uint64_t size) {
  return "{\"name\":" + jsonText(Json(name)) + ",\"dir\":" + (dir ? "true" : "false") +
         ",\"size\":" + std::to_string(size) + "}";
}

}  // namespace

FileApi::FileApi(FileApiConfig cfg) : cfg_(std::move(cfg)) {
  // The separator has to be settled before the test for '\\' below, which decides whether the root
  // is rewritten.
  if (!cfg_.sep) cfg_.sep = fs::separator();
  if (!cfg_.launcher) cfg_.launcher = &systemLauncher();
  // "E:" as the notebook folder is the drive's top folder, for listing and revealing it too.
  if (cfg_.sep == '\\') cfg_.root = rootFolder(cfg_.root);
}

Result<std::string> FileApi::target(const std::string& pagePath) const {
  return safePath(cfg_.root, pagePath, cfg_.sep);
}

Result<std::string> FileApi::plainTarget(const std::string& pagePath) const {
  return safePlainPath(cfg_.root, pagePath, cfg_.sep);
}

// The order is: resolve the path, read the body, ask the sandbox, make the folders, lock, write. A
// refusal therefore comes before anything on disk has changed.
void FileApi::write(Call& c) {
  if (c.req.method != "POST") return errorOut(c.res, 405, "use POST");
  std::string pagePath = c.query("path");
  auto full = target(pagePath);
  if (!full) return errorOut(c.res, 400, full.error());
  bool appendMode = c.flag("append");

  // The body whole, up to the limit; a longer one is refused, never cut.
  std::string body;
  bool over = false;
  if (c.req.has_header("Content-Length")) {
    try {
      // A length that is no number, or too large for stoull, throws and is passed over; the bytes
      // are still counted against the limit as they arrive.
      if (std::stoull(c.req.get_header_value("Content-Length")) > cfg_.maxBody) over = true;
    } catch (...) {
    }
  }
  if (!over) {
    if (c.reader) {
      // Returning false from the receiver ends the read, which then reports failure too. That is
      // why over is checked next to read below: a body past the limit gets 413, a broken read 400.
      bool read = (*c.reader)([&](const char* d, size_t n) {
        // Checked before appending, so body never grows past maxBody. With a limit of 10 and 8
        // bytes held, a chunk of 2 is taken and one of 3 is refused.
        if (body.size() + n > cfg_.maxBody) {
          over = true;
          return false;
        }
        body.append(d, n);
        return true;
      });
      if (!read && !over) return errorOut(c.res, 400, "não consegui ler o corpo do pedido");
    } else {
      body = c.req.body;
      over = body.size() > cfg_.maxBody;
    }
  }
  if (over) {
    // The rest of the body is not read: the connection ends with this answer.
    c.res.set_header("Connection", "close");
    return errorOut(c.res, 413, "arquivo grande demais");
  }

  // The rule judges the content as well as the path, so it needs the whole body.
  if (auto why = writeRefusal(pagePath, body, appendMode, cfg_.update)) {
    logln("gravação recusada:", pagePath, *why);
    return errorOut(c.res, 403, *why);
  }
  (void)fs::makeDirs(fs::dirName(*full));

  std::string norm = normalisedPath(pagePath);
  // The temporary name depends on the target alone, so two writes of one file would meet in the
  // same temporary file. The lock is held from before that file is written until the function
  // returns.
  TargetLock targetLock(*full);
  std::unique_lock<std::mutex> printLock;
  // A null pointer means this path has no print lock. printLock is declared outside the if so that
  // it stays held until the return.
  if (std::mutex* m = printLockFor(norm)) printLock = std::unique_lock(*m);

  if (appendMode) {
    if (auto st = cfg_.ops.append(*full, body); !st) return errorOut(c.res, 500, st.error());
    return okOut(c);
  }
  // Placed next to the target, so the replace stays within one folder; list() leaves out names
  // with this ending.
  std::string tmp = *full + ".tmp-ov";
  if (auto st = cfg_.ops.writeTemp(tmp, body); !st) {
    (void)fs::remove(tmp);
    return errorOut(c.res, 500, st.error());
  }
  if (auto st = cfg_.ops.replace(tmp, *full); !st) {
    // The target stays as it was; nothing of this write is left behind.
    (void)fs::remove(tmp);
    return errorOut(c.res, 500, st.error());
  }
  okOut(c);
}

// An empty path lists the root itself, without going through plainTarget.
void FileApi::list(Call& c) {
  std::string pagePath = c.query("path");
  std::string dir = cfg_.root;
  if (!pagePath.empty()) {
    auto full = plainTarget(pagePath);
    if (!full) return errorOut(c.res, 400, full.error());
    dir = *full;
  }
  auto entries = fs::listDir(dir);
  if (!entries) return errorOut(c.res, 404, "não existe");
  // Names compare byte by byte, so "B" comes before "a".
  std::sort(entries->begin(), entries->end(), [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  std::string text = "[";
  bool first = true;
  for (const auto& e : *entries) {
    if (e.name.ends_with(".tmp-ov")) continue;
    if (!first) text.push_back(',');
    // Cleared after the skip above, so a hidden first entry leaves no stray comma.
    first = false;
    text += entryJson(e.name, e.dir, e.size);
  }
  text.push_back(']');
  rawJsonOut(c, text);
}

void FileApi::stat(Call& c) {
  auto full = plainTarget(c.query("path"));
  if (!full) return errorOut(c.res, 400, full.error());
  auto info = fs::stat(*full);
  // A missing entry is an ordinary answer here, not an error status.
  if (!info) return rawJsonOut(c, "{\"exists\":false}");
  rawJsonOut(c, std::string("{\"exists\":true,\"dir\":") + (info->dir ? "true" : "false") +
                    ",\"size\":" + std::to_string(info->dir ? 0 : info->size) + "}");
}

void FileApi::mkdir(Call& c) {
  std::string pagePath = c.query("path");
  auto full = target(pagePath);
  if (!full) return errorOut(c.res, 400, full.error());
  // Creating is held to the same rule as deleting, so the page can make folders just where it may
  // also remove them.
  if (!deleteAllowed(pagePath)) return errorOut(c.res, 400, "fora das pastas do caderno");
  (void)fs::makeDirs(*full);
  okOut(c);
}

void FileApi::remove(Call& c) {
  std::string pagePath = c.query("path");
  auto full = target(pagePath);
  if (!full) return errorOut(c.res, 400, full.error());
  if (!deleteAllowed(pagePath)) return errorOut(c.res, 400, "fora das pastas do caderno");
  // The same two locks in the same order as in write(): with the order swapped, two requests on
  // one file could each wait for the lock the other holds.
  TargetLock targetLock(*full);
  std::unique_lock<std::mutex> printLock;
  if (std::mutex* m = printLockFor(normalisedPath(pagePath))) printLock = std::unique_lock(*m);
  if (auto st = fs::removeEntry(*full); !st) return errorOut(c.res, 500, st.error());
  okOut(c);
}

void FileApi::open(Call& c) {
  Json body = jsonObjectLenient(c.body(1 << 20));
  std::string url = jsonString(body, "URL");
  if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("mailto:"))
    return errorOut(c.res, 400, "link não permitido");
  cfg_.launcher->shellOpen(url);
  okOut(c);
}

void FileApi::reveal(Call& c) {
  std::string pagePath = c.query("path");
  std::string full = cfg_.root;
  if (!pagePath.empty()) {
    auto t = plainTarget(pagePath);
    if (!t) return errorOut(c.res, 400, t.error());
    full = *t;
  }
  // A file (or a name not there) is shown selected in its folder through the
  // shell's call, never as an Explorer command line: Explorer splits its
  // arguments at commas, which file names may hold.
  if (fs::isDir(full)) {
    // A folder is opened itself rather than shown selected in its parent.
    cfg_.launcher->shellOpen(full);
  } else {
    (void)cfg_.launcher->selectInFolder(full);
  }
  okOut(c);
}

}  // namespace qm
