/*
 * Serves the page's requests: a handler reads a bounded body or the query, tidies the names in it
 * and calls the matching function of FeatureDeps. A failed action is answered as JSON with "ok"
 * false, some with the reason in "err", while a wrong method or an unusable name gets an HTTP
 * error. The handlers share no state, so what they need comes in through the call and the
 * dependencies.
 */
#include "capture/desk/featureroutes.h"

#include <cstdio>

#include "capture/desk/clipboard.h"
#include "common/fs.h"
#include "common/utf.h"
#include "server/paths.h"

namespace qm {

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr const char* kTooBig = "imagem grande demais (mais de 80 MB)";

Launcher& launcherOf(const FeatureDeps& d) { return d.launcher ? *d.launcher : systemLauncher(); }

// Trims ASCII white space and the Unicode spaces a browser may send.
std::string_view trimSpace(std::string_view s) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", which takes two
// bytes, counts once.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string desktopStem(std::string_view name, const LocalTime& t) {
  std::string clean;
  for (char ch : validUtf8(trimSpace(name))) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Bytes of multi-byte characters are 0x80 or more, so they match nothing here and pass
    // unchanged; "a:b?" becomes "a-b-".
    bool bad = c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
               c == '?' || c == '*';
    clean.push_back(bad ? '-' : ch);
  }
  // A name that is too long is replaced whole, not shortened.
  if (clean.empty() || codePoints(clean) > 80) clean = "Quillmark print";
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, " %04d-%02d-%02d %02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return clean + stamp;
}

void handleClipboardText(Call& c, const FeatureDeps& d) {
  // One byte past the limit tells a cut body from one that fits.
  std::string body = c.body(kMiB + 1);
  // A longer text is cut and still copied; the answer does not mention the cut.
  jsonOut(c.res, Json{{"ok", d.copyText(cutUtf8(body, kMiB))}});
}

void handleClipboardFiles(Call& c, const FeatureDeps& d) {
  Json body = jsonObjectLenient(c.body(kMiB));
  std::vector<std::string> kept;
  for (const std::string& p : jsonStrings(body, "Paths")) {
    // A path that is turned down, missing or a folder is dropped without an error, and the others
    // still go.
    auto full = safePlainPath(d.root, p, fs::separator());
    if (!full) continue;
    auto st = fs::stat(*full);
    if (!st || st->dir) continue;
    kept.push_back(*full);
  }
  bool ok = !kept.empty() && d.copyFiles(kept);
  // "n" counts the files that passed the checks, even when the copy then fails: three paths with
  // one folder among them give 2.
  jsonOut(c.res, Json{{"n", kept.size()}, {"ok", ok}});
}

void handleClipboardPNG(Call& c, const FeatureDeps& d) {
  std::string body = c.body(kPngBodyLimit + 1);
  // The extra byte read above shows that the body is over the limit; without it a cut image would
  // pass for a whole one.
  if (body.size() > kPngBodyLimit) return jsonOut(c.res, Json{{"err", kTooBig}, {"ok", false}});
  if (Status s = d.copyPNG(body); !s) return jsonOut(c.res, Json{{"err", s.error()}, {"ok", false}});
  jsonOut(c.res, Json{{"ok", true}});
}

void handleDesktopPNG(Call& c, const FeatureDeps& d) {
  if (c.req.method != "POST") return errorOut(c.res, 405, "use POST");
  std::string body = c.body(kPngBodyLimit + 1);
  if (body.size() > kPngBodyLimit) return jsonOut(c.res, Json{{"err", kTooBig}, {"ok", false}});
  // Looks only at the letters in bytes 1 to 3; the body is written as received, without being
  // decoded.
  if (body.size() < 8 || body.compare(1, 3, "PNG") != 0)
    return jsonOut(c.res, Json{{"err", "imagem inválida"}, {"ok", false}});
  std::string dir = d.desktopDir ? d.desktopDir() : "";
  if (dir.empty()) return jsonOut(c.res, Json{{"err", "não achei a Área de Trabalho"}, {"ok", false}});
  // Taken once, so the numbered names below share the same time: "x.png", "x (2).png", up to "x
  // (99).png".
  const std::string stem = desktopStem(c.query("name"), d.now());
  // Created only where the name is free: a file of the user's is never replaced.
  for (int n = 1; n <= 99; ++n) {
    std::string name = n == 1 ? stem + ".png" : stem + " (" + std::to_string(n) + ").png";
    std::string full = fs::join(dir, name);
    // Three outcomes: an error ends the request, false means the name is taken and the next number
    // is tried, true means the file is written.
    auto made = fs::createNew(full, body, 0644);
    if (!made) return jsonOut(c.res, Json{{"err", made.error()}, {"ok", false}});
    if (!*made) continue;
    // The file is already saved, so a failure to show it does not change the answer.
    if (c.flag("show")) (void)launcherOf(d).selectInFolder(full);
    return jsonOut(c.res, Json{{"file", name}, {"ok", true}});
  }
  jsonOut(c.res, Json{{"err", "já existem arquivos demais com esse nome"}, {"ok", false}});
}

void handleDesktopReveal(Call& c, const FeatureDeps& d) {
  std::string file = c.query("file");
  size_t slash = file.find_last_of("/\\");
  // Only the last part is kept, so the file is looked for directly on the Desktop: "a/b.png" gives
  // "b.png".
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string dir = d.desktopDir ? d.desktopDir() : "";
  // "." and ".." contain no slash but would name the Desktop itself or its parent.
  if (dir.empty() || name.empty() || name == "." || name == "..") return errorOut(c.res, 400, "nada");
  (void)launcherOf(d).selectInFolder(fs::join(dir, name));
  jsonOut(c.res, Json{{"ok", true}});
}

void handlePickFolder(Call& c, const FeatureDeps& d) {
  // The request stays open until the dialog closes; a cancelled dialog answers with an empty
  // "path".
  jsonOut(c.res, Json{{"path", d.pickFolder("Escolha a pasta do PC onde o Quillmark também vai salvar uma cópia")}});
}

void handlePrintAutostart(Call& c, const FeatureDeps& d) {
  Json body = jsonObjectLenient(c.body(kMiB));
  Status s = d.setAutostart(jsonBool(body, "On"));
  // The state is read back after the switch, so the page gets what now holds even when the change
  // failed.
  jsonOut(c.res, Json{{"autostart", d.autostartOn()}, {"ok", s.has_value()}});
}

}  // namespace qm
