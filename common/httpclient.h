#pragma once
// The program's one HTTP(S) client, for everything it fetches from outside:
// libcurl underneath (Schannel on Windows), redirects followed here by hand so
// that every hop passes the redirect rule, one deadline for the whole request
// (connection, redirects and body), the body streamed to the caller, and
// optionally pinned addresses for chosen hosts.
//
// A client is used by one task at a time; it keeps its connections between
// requests. Make one per task (safeHTTP is cheap).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// Where a client may connect, asked on every hop (the first request and each
// redirect): the name is resolved once, its address pinned, and every socket
// the client opens must go to that very address.
class ConnectPolicy {
 public:
  virtual ~ConnectPolicy() = default;
  struct Pin {
    std::string addr;  // 4 or 16 bytes
    std::string text;  // as the client's resolve list takes it (IPv6 in brackets)
  };
  // The address to connect to for host (as the URL reader wrote it), or the
  // error that ends the request.
  virtual Result<Pin> pin(const std::string& host) = 0;
  // Whether a socket may be opened to addr (4 or 16 bytes).
  virtual bool allowed(std::string_view addr) = 0;
  // The error of a request whose socket was refused.
  virtual std::string refusedText() = 0;
};

// The redirect rule, run before each redirect is followed with the next
// address and the number of requests already made: an error text, or "" to
// follow.
using RedirectRule = std::function<std::string(std::string_view nextURL, int requestsMade)>;

struct HttpOptions {
  // Limit for one request: connection, every redirect and the body.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Pinned addresses, "host:port:address" (a request to host:port connects to
  // address, TLS still checks the host's name).
  std::vector<std::string> resolve;
  // Request headers sent with every request of the client, "Name: value".
  std::vector<std::string> headers;
  // Null: redirectRefusal (https only, at most 8 redirects).
  RedirectRule redirect;
  // Ignore the environment's proxy settings.
  bool noProxy = false;
  // Limit for opening a connection; 0 keeps the library's default.
  std::chrono::milliseconds connectTimeout{0};
  // Null: connect wherever the name resolves to.
  std::shared_ptr<ConnectPolicy> policy;
};

// The final answer of a request, before its body.
struct HttpHead {
  int status = 0;
  std::int64_t length = -1;  // announced Content-Length; -1 when none
  std::string url;           // the address that gave this answer
  std::string contentType;         // "" when none
  std::string contentDisposition;  // "" when none
};

// Sees the final answer's head before any of its body; an error ends the
// request with that error.
using HttpHeadFn = std::function<Status(const HttpHead&)>;
// Receives the final answer's body piece by piece. An error ends the request
// with that error; false stops reading without an error (the caller has
// what it wants).
using HttpBodyFn = std::function<Result<bool>(std::string_view)>;

struct HttpText {
  HttpHead head;
  std::string body;
};

// The redirect rule of safeHTTP.
std::string redirectRefusal(std::string_view nextURL, int requestsMade);

class HttpClient {
 public:
  explicit HttpClient(HttpOptions opts);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // GET url. A body that ends before its announced length is an error. The
  // head is returned once the body has been read.
  Result<HttpHead> get(const std::string& url, const HttpHeadFn& onHead, const HttpBodyFn& onBody);
  // GET url and keep at most limit bytes of the body (reading stops there).
  Result<HttpText> getText(const std::string& url, size_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// A new client with the given overall limit per request and the redirect rule.
HttpClient safeHTTP(std::chrono::milliseconds limit);

// An extra file of trusted authorities (PEM) that every later client uses in
// place of the system's store. Empty (the default) means the system's store;
// only tests set it.
void setHttpTrustFile(const std::string& pemPath);

}  // namespace qm
