/*
 * Makes the choices that come before the embedded browser starts, from paths and from lookups
 * passed in as callables, so nothing here touches the disk or the real environment itself.
 */
#include "host/webview2_core.h"

#include <cstdio>

#include "common/fs.h"
#include "common/utf.h"

namespace qm {

LoaderChoice chooseLoader(const std::string& programDir, const std::string& dataDir,
                          const std::function<bool(const std::string&)>& exists) {
  std::string beside = fs::join(fs::join(fs::join(programDir, "app"), "bin"), kLoaderName);
  if (exists(beside)) return {beside, false};
  std::string data = fs::join(dataDir, kLoaderName);
  // The path is the same whether or not the file exists; only the flag tells the caller to fetch
  // it first.
  return {data, !exists(data)};
}

std::vector<std::pair<std::string, std::string>> browserEnvironment(
    const std::function<std::string(const char*)>& getenv) {
  std::vector<std::pair<std::string, std::string>> out{{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF0B0F0C"}};
  // A value already present is not merged with this list: the defaults are then left out entirely.
  if (getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS").empty())
    out.emplace_back("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                     "--disable-features=msSmartScreenProtection,Translate,msWebOOUI,msPdfOOUI,msEdgeTranslate "
                     "--disable-background-timer-throttling --autoplay-policy=no-user-gesture-required "
                     "--disk-cache-size=268435456");
  return out;
}

std::string webviewUserData(const std::string& dataDir) { return fs::join(dataDir, "WebView2"); }

std::string hrText(std::uint32_t hr) {
  // Ten characters at most, as in "0x80004005", and the ending null fit easily.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(hr));
  return buf;
}

// Trailing slashes go first, so "gallery//" gives "gallery/api/v2/..." with single separators.
std::string loaderPackageURL(std::string_view galleryHost) {
  while (galleryHost.ends_with('/')) galleryHost.remove_suffix(1);
  return std::string(galleryHost) + "/api/v2/package/Microsoft.Web.WebView2";
}

bool isLoaderEntry(std::string_view entryName) { return iequalsAscii(entryName, kLoaderEntry); }

}  // namespace qm
