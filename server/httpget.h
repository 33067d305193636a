#pragma once
// A small HTTP GET interface for the few outside fetches of the server (the
// font style sheet and its fonts): the program's shared client in the
// program, a plain-HTTP client for loopback fakes in tests.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace qm {

struct HttpReply {
  int status = 0;
  std::string body;
};

class HttpGet {
 public:
  virtual ~HttpGet() = default;
  // GET url with the given headers; the whole exchange, body included, must
  // end within timeout. A transport failure is the error; any status is a reply.
  virtual Result<HttpReply> get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                                std::chrono::milliseconds timeout) = 0;
};

// cpp-httplib's client for "http://host[:port]/path?query", following
// redirects; other schemes answer an error.
std::shared_ptr<HttpGet> plainHttpGet();
// The program's shared client (HTTPS, the redirect rule, one deadline); bodies
// are kept up to 32 MiB.
std::shared_ptr<HttpGet> sharedHttpGet();

struct UrlParts {
  std::string scheme, host, target;  // target: path and query
  int port = 0;
};
// "scheme://host[:port][/path][?query]"; nullopt when it does not split.
std::optional<UrlParts> splitUrl(const std::string& url);

}  // namespace qm
