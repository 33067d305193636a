#pragma once
// The font style sheet "/app/fonts/sora.css": served from the cache in the
// notebook's "app/fonts" folder, else fetched once from the web-font service
// with its font files, rewritten to the local copies and stored; without
// internet, a style sheet of one comment so the page uses its other fonts.
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "server/http.h"
#include "server/httpget.h"

namespace qm {

// The web-font service of this build ("scheme://host[:port]").
const char* fontHost();

// "/* Sora indisponível agora (sem internet) — usando a fonte reserva */"
extern const char* const kSoraFallback;

class FontCache {
 public:
  FontCache(std::string root, std::string host, std::shared_ptr<HttpGet> client);
  void serve(Call& c);
  // Fetches the style sheet and its fonts into folder; the stored text.
  Result<std::string> fetch(const std::string& folder);

 private:
  std::string root_, host_;
  std::shared_ptr<HttpGet> client_;
  std::mutex soraMu_;
};

}  // namespace qm
