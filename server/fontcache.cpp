/*
 * Answers the font style sheet from disk when a copy is there and otherwise builds one, taking the
 * request through a lookup, a lock, a second lookup, the download and the store. The download
 * saves the font files first, so the sheet reaches the cache only after the fonts it names.
 * Requests that miss share one mutex; a hit on the first lookup takes no lock.
 */
#include "server/fontcache.h"

#include "common/fs.h"
#include "common/log.h"
#include "server/fileserver.h"

#ifndef QM_FONT_HOST
#error "QM_FONT_HOST: the web-font service's address is a build setting"
#endif

namespace qm {

const char* fontHost() { return QM_FONT_HOST; }

const char* const kSoraFallback = "/* Sora indisponível agora (sem internet) — usando a fonte reserva */";

namespace {
constexpr auto kTimeout = std::chrono::seconds(6);
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36 "
    "Edg/124.0";
constexpr const char* kLicense = "/* Sora — SIL Open Font License (Sora-OFL.txt) */";

// The cache file when it holds more than 50 bytes.
std::optional<std::string> cached(const std::string& file) {
  auto text = fs::readFile(file);
  // An unreadable, empty or tiny file is a miss, so it is fetched again and replaced.
  if (text && text->size() > 50) return std::move(*text);
  return std::nullopt;
}
}  // namespace

FontCache::FontCache(std::string root, std::string host, std::shared_ptr<HttpGet> client)
    : root_(std::move(root)), host_(std::move(host)), client_(std::move(client)) {}

Result<std::string> FontCache::fetch(const std::string& folder) {
  auto css = client_->get(host_ + "/css2?family=Sora:wght@200..700&display=swap", {{"User-Agent", kUserAgent}}, kTimeout);
  if (!css) return fail(css.error());
  if (css->status != 200) return fail("HTTP " + std::to_string(css->status));
  std::string text = std::move(css->body);
  int n = 0;
  // Each pass turns the first remaining remote address into a local name, which no longer matches
  // the search, so no position has to be kept. With two fonts the sheet ends up naming
  // sora-0.woff2 and sora-1.woff2.
  for (;;) {
    size_t at = text.find("url(https://");
    if (at == std::string::npos) break;
    size_t close = text.find(')', at);
    if (close == std::string::npos) break;
    std::string url = text.substr(at + 4, close - at - 4);
    auto font = client_->get(url, {}, kTimeout);
    if (!font) return fail(font.error());
    if (font->status != 200 || font->body.size() < 1000) return fail("arquivo da fonte falhou");
    std::string name = "sora-" + std::to_string(n) + ".woff2";
    if (auto w = fs::writeFile(fs::join(folder, name), font->body, 0644); !w) return fail(w.error());
    text.replace(at, close - at + 1, "url(" + name + ")");
    ++n;
  }
  // A reply of 200 without a font address is an error, which keeps it out of the cache.
  if (n == 0) return fail("css sem fontes");
  return std::string(kLicense) + "\n" + text;
}

void FontCache::serve(Call& c) {
  auto& res = c.res;
  std::string folder = fs::join(fs::join(root_, "app"), "fonts");
  std::string file = fs::join(folder, "sora.css");
  res.status = 200;
  if (auto text = cached(file)) {
    replaceHeader(res, "Cache-Control", "no-cache");
    res.set_content(*text, "text/css; charset=utf-8");
    return;
  }
  // Set before the fetch can fail: a browser that kept the fallback would go on without the font
  // once the internet is back.
  replaceHeader(res, "Cache-Control", "no-store");
  std::lock_guard lock(soraMu_);
  // Another request may have filled the cache while this one waited for the lock.
  if (auto text = cached(file)) {
    res.set_content(*text, "text/css; charset=utf-8");
    return;
  }
  (void)fs::makeDirs(folder);
  auto got = fetch(folder);
  if (!got) {
    logln("sora:", got.error());
    res.set_content(kSoraFallback, "text/css; charset=utf-8");
    return;
  }
  // Through a temporary name: a torn write never becomes a lasting broken cache.
  std::string tmp = file + ".tmp-ov";
  if (fs::writeFileDurable(tmp, *got, 0644) && fs::replaceFile(tmp, file)) {
  } else {
    (void)fs::remove(tmp);
  }
  res.set_content(*got, "text/css; charset=utf-8");
}

}  // namespace qm
