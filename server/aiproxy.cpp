#include "server/aiproxy.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/query.h"
#include "common/thread.h"
#include "server/httpget.h"

namespace qm {

namespace {

constexpr std::string_view kPrefix = "/api/ollama";
// A model can take minutes to load before its first byte: no time limit
// (within what a socket wait can express).
constexpr time_t kForever = 7 * 24 * 3600;
// How much of the answer may wait for a slow page before the upstream read pauses.
constexpr size_t kMaxQueued = 4u << 20;
// The most that one write to the page carries.
constexpr size_t kMaxWrite = 1u << 20;
// How often a page that is waiting for the next piece is checked for having left.
constexpr auto kPeerCheck = std::chrono::milliseconds(250);

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class List>
bool inList(std::string_view name, const List& list) {
  for (auto n : list)
    if (ieq(name, n)) return true;
  return false;
}
bool inList(std::string_view name, std::initializer_list<std::string_view> list) { return inList<>(name, list); }

constexpr std::string_view kHopByHop[] = {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate",
                                          "Proxy-Authorization", "TE", "Trailer", "Transfer-Encoding", "Upgrade"};

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string proxyTarget(std::string_view rawTarget) {
  size_t q = rawTarget.find('?');
  std::string_view path = rawTarget.substr(0, q);
  if (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  std::string out = path.empty() ? "/" : std::string(path);
  if (q == std::string_view::npos) return out;
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view query = rawTarget.substr(q + 1);
  size_t i = 0;
  while (i <= query.size()) {
    size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view pair = query.substr(i, j - i);
    i = j + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = queryUnescape(pair.substr(0, eq));
    auto v = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!k || !v || *k == "t") continue;  // a broken pair is dropped, the token always
    params.emplace_back(std::move(*k), std::move(*v));
  }
  // Sorted by name; the values of one name keep their order.
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string enc;
  for (const auto& [k, v] : params) {
    if (!enc.empty()) enc.push_back('&');
    enc += queryEscape(k) + "=" + queryEscape(v);
  }
  if (!enc.empty()) out += "?" + enc;
  return out;
}

bool droppedRequestHeader(std::string_view name) {
  if (inList(name, kHopByHop)) return true;
  return inList(name, {"Host", "Content-Length", "Origin", "Referer", "X-OV-Token", "Cookie", "REMOTE_ADDR",
                       "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"});
}

bool droppedAnswerHeader(std::string_view name) {
  return inList(name, kHopByHop) || ieq(name, "Content-Length");
}

namespace {

// One proxied exchange, shared by the upstream task and the page's answer.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool headSeen = false;
  bool ended = false;
  bool failed = false;  // the upstream request broke off
  int status = 0;
  httplib::Headers headers;
  std::deque<std::string> chunks;
  size_t queued = 0;
  std::atomic<bool> cancelled{false};
  httplib::Client cli;

  Exchange(const std::string& host, int port) : cli(host, port) {}

  // The page has gone: the upstream request ends too.
  void cancel() {
    cancelled = true;
    cv.notify_all();
    cli.stop();
  }
};

}  // namespace

Handler ollamaProxy(std::string runtime) {
  return [runtime](Call& c) {
    auto u = splitUrl(runtime);
    if (!u) return errorOut(c.res, 502, "o motor de IA não respondeu");
    auto ex = std::make_shared<Exchange>(u->host, u->port);
    ex->cli.set_read_timeout(kForever);
    ex->cli.set_write_timeout(kForever);
    ex->cli.set_tcp_nodelay(true);
    ex->cli.set_follow_location(false);
    // The target is already in its final form: the client must not encode it again.
    ex->cli.set_url_encode(false);

    httplib::Request up;
    up.method = c.req.method;
    up.path = proxyTarget(c.req.target);
    // Names the page's Connection header lists are hop-by-hop as well.
    std::vector<std::string> connectionNames;
    for (auto [it, end] = c.req.headers.equal_range("Connection"); it != end; ++it) {
      std::string_view v = it->second;
      size_t i = 0;
      while (i <= v.size()) {
        size_t j = std::min(v.find(',', i), v.size());
        std::string_view tok = v.substr(i, j - i);
        while (!tok.empty() && tok.front() == ' ') tok.remove_prefix(1);
        while (!tok.empty() && tok.back() == ' ') tok.remove_suffix(1);
        if (!tok.empty()) connectionNames.emplace_back(tok);
        i = j + 1;
      }
    }
    for (const auto& [k, v] : c.req.headers) {
      if (droppedRequestHeader(k)) continue;
      if (std::any_of(connectionNames.begin(), connectionNames.end(), [&](const auto& n) { return ieq(n, k); }))
        continue;
      up.headers.emplace(k, v);
    }
    up.headers.emplace("Host", u->host + ":" + std::to_string(u->port));
    if (!c.req.remote_addr.empty()) up.headers.emplace("X-Forwarded-For", c.req.remote_addr);
    if (c.reader) up.body = c.body(SIZE_MAX);

    up.response_handler = [ex](const httplib::Response& r) {
      std::lock_guard l(ex->mu);
      ex->status = r.status;
      ex->headers = r.headers;
      ex->headSeen = true;
      ex->cv.notify_all();
      return !ex->cancelled;
    };
    up.content_receiver = [ex](const char* d, size_t n, uint64_t, uint64_t) {
      std::unique_lock l(ex->mu);
      ex->cv.wait(l, [&] { return ex->queued < kMaxQueued || ex->cancelled; });
      if (ex->cancelled) return false;
      ex->chunks.emplace_back(d, n);
      ex->queued += n;
      ex->cv.notify_all();
      return true;
    };

    startDetached([ex, up = std::move(up)]() mutable {
      bool ok = false;
      try {
        httplib::Response res;
        httplib::Error err = httplib::Error::Success;
        if (!ex->cancelled) ok = ex->cli.send(up, res, err);
        if (!ok && !ex->cancelled) logln("IA proxy:", up.method, "falhou:", httplib::to_string(err));
      } catch (const std::exception& e) {
        logln("IA proxy:", "falha inesperada:", e.what());
      } catch (...) {
        logln("IA proxy:", "falha inesperada");
      }
      std::lock_guard l(ex->mu);
      ex->ended = true;
      ex->failed = !ok;
      ex->cv.notify_all();
    });

    {
      std::unique_lock l(ex->mu);
      ex->cv.wait(l, [&] { return ex->headSeen || ex->ended; });
      if (!ex->headSeen) return errorOut(c.res, 502, "o motor de IA não respondeu");
    }
    c.res.status = ex->status;
    std::string contentType;
    for (const auto& [k, v] : ex->headers) {
      if (droppedAnswerHeader(k)) continue;
      if (ieq(k, "Content-Type")) {
        contentType = v;
        continue;
      }
      c.res.set_header(k, v);
    }
    if (ex->status == 204 || ex->status == 304 || c.req.method == "HEAD") {
      std::unique_lock l(ex->mu);
      ex->cv.wait(l, [&] { return ex->ended; });
      if (!contentType.empty()) c.res.set_header("Content-Type", contentType);
      return;
    }
    c.res.set_chunked_content_provider(
        contentType,
        [ex](size_t, httplib::DataSink& sink) {
          std::unique_lock l(ex->mu);
          if (!ex->cv.wait_for(l, kPeerCheck, [&] { return !ex->chunks.empty() || ex->ended; })) {
            l.unlock();
            // Nothing new: is the page still there?
            return sink.is_writable();
          }
          if (ex->chunks.empty()) {
            // A broken upstream answer breaks the page's answer too, never a clean end.
            if (ex->failed) return false;
            sink.done();
            return true;
          }
          // Everything that waits goes out in one write.
          std::string piece = std::move(ex->chunks.front());
          ex->chunks.pop_front();
          while (!ex->chunks.empty() && piece.size() < kMaxWrite) {
            piece += ex->chunks.front();
            ex->chunks.pop_front();
          }
          ex->queued -= std::min(ex->queued, piece.size());
          ex->cv.notify_all();
          l.unlock();
          return sink.write(piece.data(), piece.size());
        },
        [ex](bool success) {
          if (!success) ex->cancel();
        });
    if (contentType.empty()) c.res.headers.erase("Content-Type");
  };
}

}  // namespace qm
