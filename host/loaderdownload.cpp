/*
 * Downloads a zip package into memory, extracts the loader and installs it through a ".part" file
 * that has to pass the caller's check. Each step returns its error at once, and from the write up
 * to the check a failure also deletes the ".part" file.
 */
#include "host/loaderdownload.h"

#include <chrono>

#include "common/fs.h"
#include "common/httpclient.h"
#include "common/zipmem.h"
#include "host/webview2_core.h"

namespace qm {

namespace {
constexpr const char* kTooBig = "pacote grande demais";
}  // namespace

Status downloadLoader(const std::string& url, const std::string& path, const LoaderCheck& check) {
  HttpClient cli = safeHTTP(std::chrono::seconds(60));
  std::string package;
  auto head = cli.get(
      url,
      [](const HttpHead& h) -> Status {
        if (h.status != 200) return fail("HTTP " + std::to_string(h.status));
        if (h.length > kLoaderPackageMax) return fail(kTooBig);
        return {};
      },
      [&](std::string_view piece) -> Result<bool> {
        // Tested before appending, so the buffer never passes the limit even when the body
        // outgrows its announced length.
        if (static_cast<std::int64_t>(package.size() + piece.size()) > kLoaderPackageMax) return fail(kTooBig);
        package.append(piece);
        return true;
      });
  if (!head) return fail(head.error());

  // Two layers: the outer one fails on a damaged archive, the inner one is empty when no entry
  // matched.
  auto entry = zipFind(package, isLoaderEntry);
  if (!entry) return fail(entry.error());
  if (!*entry) return fail("WebView2Loader.dll não encontrado no pacote");
  package.clear();
  package.shrink_to_fit();

  std::string part = path + ".part";
  if (Status st = fs::writeFile(part, **entry, 0644); !st) {
    (void)fs::remove(part);
    return st;
  }
  if (Status st = check(part); !st) {
    (void)fs::remove(part);
    return st;
  }
  (void)fs::remove(path);
  return fs::moveReplace(part, path);
}

}  // namespace qm
