/*
 * Answers a request for a file under root by taking it through gates whose order matters: host,
 * odd path, token or cookie, refused names, then the data files and at last the file server.
 * Policy headers go onto the response before the credential is tested, so a refusal there has to
 * take them off again. The path tests here work on a lower-cased copy of the path.
 */
#include "server/static.h"

#include "common/appstate.h"
#include "common/utf.h"
#include "server/datafiles.h"
#include "server/fileserver.h"
#include "server/fontcache.h"
#include "server/guard.h"
#include "server/paths.h"

namespace qm {

namespace {

// Scripts run, but without allow-same-origin the page gets an opaque origin, so it cannot act as a
// page of this server.
constexpr const char* kSharedCSP = "sandbox allow-scripts allow-forms allow-popups allow-modals";

// The media kinds under "/assets/" that are served inline.
bool assetMedia(const std::string& lower) {
  // Matched against an already lower-cased path. Kinds that can carry script, such as .svg and
  // .html, are not listed, so serveStatic sends them as sandboxed downloads.
  static const char* exts[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".ico", ".avif", ".mp4", ".webm",
                               ".mkv", ".mov", ".m4a",  ".mp3", ".wav",  ".ogg", ".pdf", ".json", ".txt", ".csv"};
  for (const char* e : exts)
    if (lower.ends_with(e)) return true;
  return false;
}

}  // namespace

std::string contentTypeFor(const std::string& name) {
  std::string t = contentTypeByExt(name);
  return t.empty() ? "application/octet-stream" : t;
}

std::string pageCookie(const httplib::Request& req) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view v = it->second;
    while (!v.empty()) {
      // For "a=1; ov=abc" the first turn looks at "a=1", the second trims " ov=abc" and returns
      // "abc".
      size_t semi = v.find(';');
      std::string_view part = v.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == "ov") {
        std::string_view val = part.substr(eq + 1);
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
        return std::string(val);
      }
      if (semi == std::string_view::npos) break;
      v.remove_prefix(semi + 1);
    }
  }
  return "";
}

void serveStatic(Call& c, const std::string& root, const std::string& token, FontCache* fonts) {
  auto& res = c.res;
  // The router has already redirected paths that are not in clean form.
  std::string path = asciiLower(c.req.path);
  if (!hostOK(c.req)) return errorOut(res, 403, "proibido");
  if (weirdPath(std::string_view(path).substr(path.starts_with("/") ? 1 : 0))) return errorOut(res, 403, "proibido");

  // Every later test is on the path with its leading "/".
  bool shared = path.starts_with("/compartilhados/");
  bool assets = path.starts_with("/assets/");
  bool data = path.starts_with("/data/");
  if (shared) replaceHeader(res, "Content-Security-Policy", kSharedCSP);
  if (assets && !assetMedia(path)) {
    replaceHeader(res, "Content-Security-Policy", "sandbox");
    replaceHeader(res, "Content-Disposition", "attachment");
  }

  // A right token in the query leaves the cookie behind, so later requests from the page pass
  // without "t". Outside the three content areas a missing credential is no refusal.
  if (sameSecret(c.query("t"), token)) {
    res.set_header("Set-Cookie", "ov=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  } else if ((data || assets || shared) && !sameSecret(pageCookie(c.req), token)) {
    res.headers.erase("Content-Security-Policy");
    res.headers.erase("Content-Disposition");
    return errorOut(res, 403, "proibido");
  }

  if (path == "/app/fonts/sora.css" && fonts) return fonts->serve(c);

  if (path.ends_with(".exe") || path.ends_with(".tmp-ov") || path.ends_with("config-local.json"))
    return errorOut(res, 403, "proibido");

  ServeOptions opt;
  // Videos miss this branch and end in the last one: not stored, and sent whole.
  if (assets && !path.starts_with("/assets/videos/")) {
    replaceHeader(res, "Cache-Control", "private, max-age=604800");
  } else if (data) {
    replaceHeader(res, "Cache-Control", "no-store");
  } else {
    replaceHeader(res, "Cache-Control", "no-store");
    opt.conditionals = false;  // always sent whole
  }

  if (serveDataJS(c, path, root)) return;

  // The page and "/app/" keep the policy already on the response, and shared files keep
  // kSharedCSP; the rest, inline media included, gets the bare sandbox.
  bool published = path == "/" + asciiLower(kPageName) || path.starts_with("/app/");
  if (!published && !shared) replaceHeader(res, "Content-Security-Policy", "sandbox");

  serveFile(c, root, opt);
}

}  // namespace qm
