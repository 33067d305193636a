// Serves the program's own published files: the main page and everything
// under "app/". The notebook's data, prints and shared pages are not served
// by this handler.
#include "server/static.h"

#include "common/appstate.h"
#include "common/fs.h"
#include "common/utf.h"
#include "server/guard.h"

namespace qm {

std::string contentTypeFor(const std::string& name) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".webp", "image/webp"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"}, {".mp4", "video/mp4"}, {".webm", "video/webm"},
  };
  std::string lower = asciiLower(name);
  for (auto& [ext, type] : types)
    if (lower.ends_with(ext)) return type;
  return "application/octet-stream";
}

void serveStatic(Call& c, const std::string& root, const std::string& token) {
  const std::string& path = c.req.path;  // already in clean form
  std::string lower = asciiLower(path);
  if (!hostOK(c.req)) return errorOut(c.res, 403, "proibido");
  for (char ch : path)
    if (ch == ':' || ch == '\\' || ch == '~' || ch == '\0') return errorOut(c.res, 403, "proibido");
  bool published = lower == "/" + asciiLower(kPageName) || lower.starts_with("/app/");
  if (!published || path.back() == '/') return errorOut(c.res, 404, "não encontrado");
  std::string rel = path.substr(1);
  for (char& ch : rel)
    if (ch == '/') ch = fs::separator();
  std::string file = fs::join(root, rel);
  auto data = fs::readFile(file);
  if (!data) return errorOut(c.res, 404, "não encontrado");
  c.res.set_header("Cache-Control", "no-store");
  c.res.status = 200;
  c.res.set_content(std::move(*data), contentTypeFor(path).c_str());
}

}  // namespace qm
