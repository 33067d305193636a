/*
 * Fetches a URL by GET through one of two clients behind the same interface, each returning either
 * an error or the status with the body. The plain client splits the URL itself and sets up a
 * cpp-httplib client for the call; the shared one hands the URL whole to HttpClient. Neither class
 * keeps state between calls.
 */
#include "server/httpget.h"

#include <httplib.h>

#include <optional>

#include "common/httpclient.h"

namespace qm {

std::optional<UrlParts> splitUrl(const std::string& url) {
  size_t s = url.find("://");
  if (s == std::string::npos || s == 0) return std::nullopt;
  UrlParts u;
  u.scheme = url.substr(0, s);
  size_t hostStart = s + 3;
  size_t pathStart = url.find_first_of("/?", hostStart);
  std::string hostPort = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  u.target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (u.target.starts_with("?")) u.target = "/" + u.target;
  size_t colon = hostPort.rfind(':');
  if (colon != std::string::npos && hostPort.find(']') == std::string::npos) {
    u.host = hostPort.substr(0, colon);
    // std::stoi throws on an empty or non-numeric port and on one too large for int; these make
    // the URL invalid, as do 0 and 65536 in the range test further down.
    try {
      u.port = std::stoi(hostPort.substr(colon + 1));
    } catch (...) {
      return std::nullopt;
    }
  } else {
    u.host = hostPort;
    u.port = u.scheme == "https" ? 443 : 80;
  }
  if (u.host.empty() || u.port <= 0 || u.port > 65535) return std::nullopt;
  return u;
}

namespace {

class PlainHttpGet final : public HttpGet {
 public:
  Result<HttpReply> get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                        std::chrono::milliseconds timeout) override {
    auto u = splitUrl(url);
    if (!u) return fail("endereço inválido: " + url);
    if (u->scheme != "http") return fail("este Quillmark ainda não busca endereços " + u->scheme);
    httplib::Client cli(u->host, u->port);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // cpp-httplib takes whole seconds and the rest in microseconds: 1500 ms becomes 1 and 500000.
    // These limits hold for single waits, not for the whole exchange.
    auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(timeout - secs);
    cli.set_connection_timeout(secs.count(), usecs.count());
    cli.set_read_timeout(secs.count(), usecs.count());
    cli.set_write_timeout(secs.count(), usecs.count());
    cli.set_follow_location(true);
    httplib::Headers h;
    for (const auto& [k, v] : headers) h.emplace(k, v);
    // The time limit covers the body too: a slow trickle is cut off.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpReply reply;
    bool late = false;
    auto res = cli.Get(u->target.c_str(), h, [&](const char* d, size_t n) {
      if (std::chrono::steady_clock::now() > deadline) {
        late = true;
        return false;
      }
      reply.body.append(d, n);
      return true;
    });
    // Tested before res, because stopping the receiver also makes res an error, and that one would
    // report a cancellation instead of the time limit.
    if (late) return fail("tempo esgotado");
    if (!res) return fail(httplib::to_string(res.error()));
    reply.status = res->status;
    return reply;
  }
};

class SharedHttpGet final : public HttpGet {
 public:
  Result<HttpReply> get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                        std::chrono::milliseconds timeout) override {
    HttpOptions o;
    o.timeout = timeout;
    for (const auto& [k, v] : headers) o.headers.push_back(k + ": " + v);
    HttpClient client(std::move(o));
    auto r = client.getText(url, 32u << 20);
    if (!r) return fail(r.error());
    return HttpReply{r->head.status, std::move(r->body)};
  }
};

}  // namespace

std::shared_ptr<HttpGet> plainHttpGet() { return std::make_shared<PlainHttpGet>(); }
std::shared_ptr<HttpGet> sharedHttpGet() { return std::make_shared<SharedHttpGet>(); }

}  // namespace qm
