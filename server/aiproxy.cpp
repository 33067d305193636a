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
// Reads smaller than this gather in one queued piece.
constexpr size_t kGather = 64u << 10;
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

namespace {

// The names a Connection header lists: hop-by-hop for that message.
std::vector<std::string> connectionNames(const httplib::Headers& headers) {
  std::vector<std::string> names;
  for (auto [it, end] = headers.equal_range("Connection"); it != end; ++it) {
    std::string_view v = it->second;
    size_t i = 0;
    while (i <= v.size()) {
      size_t j = std::min(v.find(',', i), v.size());
      std::string_view tok = v.substr(i, j - i);
      while (!tok.empty() && (tok.front() == ' ' || tok.front() == '\t')) tok.remove_prefix(1);
      while (!tok.empty() && (tok.back() == ' ' || tok.back() == '\t')) tok.remove_suffix(1);
      if (!tok.empty()) names.emplace_back(tok);
      i = j + 1;
    }
  }
  return names;
}

}  // namespace

bool droppedRequestHeader(std::string_view name) {
  if (inList(name, kHopByHop)) return true;
  return inList(name, {"Host", "Content-Length", "Origin", "Referer", "X-OV-Token", "Cookie", "REMOTE_ADDR",
                       "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"});
}

bool droppedAnswerHeader(std::string_view name) {
  return inList(name, kHopByHop) || ieq(name, "Content-Length");
}

bool headerLineSafe(std::string_view name, std::string_view value) {
  auto clean = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; };
  return clean(name) && clean(value);
}

namespace {

// Pieces on their way from one side to the other; the writer waits while
// kMaxQueued bytes are waiting.
struct Pipe {
  std::deque<std::string> pieces;
  size_t queued = 0;
  bool ended = false;   // the writer put its last piece
  bool broken = false;  // the writer broke off

  bool full() const { return queued >= kMaxQueued; }
  void put(const char* d, size_t n) {
    // Small reads (a few KiB each) gather in one piece, as a write would take them.
    if (pieces.empty() || pieces.back().size() + n > kGather) {
      pieces.emplace_back();
      pieces.back().reserve(std::max(n, kGather));
    }
    pieces.back().append(d, n);
    queued += n;
  }
  // Everything that waits, up to about kMaxWrite, as one piece.
  std::string take() {
    std::string piece = std::move(pieces.front());
    pieces.pop_front();
    while (!pieces.empty() && piece.size() < kMaxWrite) {
      piece += pieces.front();
      pieces.pop_front();
    }
    queued -= std::min(queued, piece.size());
    return piece;
  }
};

// One proxied exchange, shared by the page's handler and the upstream task.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  Pipe body;    // the page's request body, going up
  Pipe answer;  // the runtime's answer body, coming back
  bool headSeen = false;
  bool ended = false;  // the upstream request is over
  int status = 0;
  httplib::Headers headers;
  std::atomic<bool> cancelled{false};
  httplib::Client cli;

  Exchange(const std::string& host, int port) : cli(host, port) {}

  // The page has gone: the upstream request ends too.
  void cancel() {
    cancelled = true;
    cv.notify_all();
    cli.stop();
  }
  // Cancels and waits until the upstream task is done with the request. A
  // stop() that came before the client had its connection changes nothing,
  // so it is repeated until the request is over.
  void abandon() {
    cancel();
    std::unique_lock l(mu);
    while (!cv.wait_for(l, kPeerCheck, [&] { return ended; })) {
      l.unlock();
      cli.stop();
      l.lock();
    }
  }
};

// Waits until done() holds, looking at the page every kPeerCheck; false when
// the page left first (the upstream request is then abandoned).
template <class Pred>
bool waitWhilePageStays(Call& c, Exchange& ex, std::unique_lock<std::mutex>& l, Pred done) {
  while (!ex.cv.wait_for(l, kPeerCheck, done)) {
    l.unlock();
    bool gone = c.pageGone();
    l.lock();
    if (gone) {
      l.unlock();
      ex.abandon();
      l.lock();
      return false;
    }
  }
  return true;
}

// The page's body goes up as it arrives: with its length when the page gave
// one, chunked otherwise. False when the request has no body to send.
bool streamBodyUp(const Call& c, httplib::Request& up, const std::shared_ptr<Exchange>& ex) {
  bool chunked = ieq(c.req.get_header_value("Transfer-Encoding"), "chunked");
  bool sized = !chunked && c.req.has_header("Content-Length");
  // A DELETE without a length has no body (the server reads none); any other
  // body without one lasts until the page ends it.
  if (!chunked && !sized && c.req.method == "DELETE") return false;
  up.is_chunked_content_provider_ = !sized;
  if (!sized) up.headers.emplace("Transfer-Encoding", "chunked");
  up.content_length_ = sized ? c.req.get_header_value<uint64_t>("Content-Length") : 0;
  up.content_provider_ = [ex, sized](size_t, size_t, httplib::DataSink& sink) {
    std::unique_lock l(ex->mu);
    ex->cv.wait(l, [&] { return !ex->body.pieces.empty() || ex->body.ended || ex->body.broken || ex->cancelled; });
    if (ex->cancelled) return false;
    if (ex->body.pieces.empty()) {
      // A body with a length that ends short breaks the request: the runtime
      // must never take the part for the whole.
      if (ex->body.broken || sized) return false;
      sink.done();
      return true;
    }
    std::string piece = ex->body.take();
    ex->cv.notify_all();
    l.unlock();
    // A failed write is the client's to report as one: an answer the
    // runtime gave before it stopped reading is then still read.
    sink.write(piece.data(), piece.size());
    return true;
  };
  return true;
}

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
    std::vector<std::string> hop = connectionNames(c.req.headers);
    for (const auto& [k, v] : c.req.headers) {
      if (droppedRequestHeader(k) || !headerLineSafe(k, v)) continue;
      if (std::any_of(hop.begin(), hop.end(), [&](const auto& n) { return ieq(n, k); })) continue;
      up.headers.emplace(k, v);
    }
    up.headers.emplace("Host", u->host + ":" + std::to_string(u->port));
    if (!c.req.remote_addr.empty()) up.headers.emplace("X-Forwarded-For", c.req.remote_addr);
    bool sendsBody = c.reader && streamBodyUp(c, up, ex);

    up.response_handler = [ex](const httplib::Response& r) {
      // 101 would hand the connection to another protocol: no answer for the page.
      if (r.status < 200) return false;
      std::lock_guard l(ex->mu);
      ex->status = r.status;
      ex->headers = r.headers;
      ex->headSeen = true;
      ex->cv.notify_all();
      return !ex->cancelled;
    };
    up.content_receiver = [ex](const char* d, size_t n, uint64_t, uint64_t) {
      std::unique_lock l(ex->mu);
      ex->cv.wait(l, [&] { return !ex->answer.full() || ex->cancelled; });
      if (ex->cancelled) return false;
      ex->answer.put(d, n);
      ex->cv.notify_all();
      return true;
    };

    startDetached([ex, up = std::move(up)]() mutable {
      bool ok = false;
      httplib::Response res;
      try {
        httplib::Error err = httplib::Error::Success;
        if (!ex->cancelled) ok = ex->cli.send(up, res, err);
        if (!ok && !ex->cancelled) logln("IA proxy:", up.method, "falhou:", httplib::to_string(err));
      } catch (const std::exception& e) {
        ok = false;
        logln("IA proxy:", "falha inesperada:", e.what());
      } catch (...) {
        ok = false;
        logln("IA proxy:", "falha inesperada");
      }
      std::lock_guard l(ex->mu);
      // The client calls no response handler for HEAD or a 204: the head is
      // in the finished answer.
      if (ok && !ex->headSeen && res.status >= 200) {
        ex->status = res.status;
        ex->headers = res.headers;
        ex->headSeen = true;
      }
      ex->ended = true;
      ex->answer.ended = ok;
      ex->answer.broken = !ok;
      ex->cv.notify_all();
    });

    // The page's body, read here as it arrives and handed to the upstream task.
    if (sendsBody) {
      bool read = (*c.reader)([&](const char* d, size_t n) {
        std::unique_lock l(ex->mu);
        if (!waitWhilePageStays(c, *ex, l, [&] { return !ex->body.full() || ex->ended || ex->cancelled; }))
          return false;
        if (ex->ended || ex->cancelled) return false;
        ex->body.put(d, n);
        ex->cv.notify_all();
        return true;
      });
      std::unique_lock l(ex->mu);
      if (!read && !(ex->ended && ex->headSeen)) {
        // The page's body broke off, or the runtime stopped taking it
        // without an answer. One that answered first (a refusal of the
        // body, 400 or 413) has its answer passed on below.
        l.unlock();
        ex->abandon();
        return errorOut(c.res, 502, "o motor de IA não respondeu");
      }
      ex->body.ended = true;
      ex->cv.notify_all();
    }

    {
      std::unique_lock l(ex->mu);
      // A page that leaves before the runtime's first answer lets it go.
      if (!waitWhilePageStays(c, *ex, l, [&] { return ex->headSeen || ex->ended; }) || !ex->headSeen)
        return errorOut(c.res, 502, "o motor de IA não respondeu");
    }
    c.res.status = ex->status;
    bool noBody = ex->status == 204 || ex->status == 304 || c.req.method == "HEAD";
    // Names the runtime's Connection header lists stay on its hop (RFC 9110 7.6.1).
    std::vector<std::string> hopDown = connectionNames(ex->headers);
    std::string contentType;
    for (const auto& [k, v] : ex->headers) {
      if (!headerLineSafe(k, v)) continue;
      if (std::any_of(hopDown.begin(), hopDown.end(), [&](const auto& n) { return ieq(n, k); })) continue;
      // An answer without a body keeps the length the runtime gave (a 204 has none).
      if (ieq(k, "Content-Length") && noBody && ex->status != 204) {
        c.res.set_header(k, v);
        continue;
      }
      if (droppedAnswerHeader(k)) continue;
      if (ieq(k, "Content-Type")) {
        contentType = v;
        continue;
      }
      c.res.set_header(k, v);
    }
    if (noBody) {
      std::unique_lock l(ex->mu);
      if (!waitWhilePageStays(c, *ex, l, [&] { return ex->ended; })) return;
      if (!contentType.empty()) c.res.set_header("Content-Type", contentType);
      return;
    }
    c.res.set_chunked_content_provider(
        contentType,
        [ex](size_t, httplib::DataSink& sink) {
          std::unique_lock l(ex->mu);
          Pipe& a = ex->answer;
          if (!ex->cv.wait_for(l, kPeerCheck, [&] { return !a.pieces.empty() || a.ended || a.broken; })) {
            l.unlock();
            // Nothing new: is the page still there?
            return sink.is_writable();
          }
          if (a.pieces.empty()) {
            // A broken upstream answer breaks the page's answer too, never a clean end.
            if (a.broken) return false;
            sink.done();
            return true;
          }
          // Everything that waits goes out in one write.
          std::string piece = a.take();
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
