#include "server/fetch.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/httpclient.h"
#include "common/log.h"
#include "common/thread.h"
#include "common/utf.h"
#include "server/fetchpolicy.h"

#ifndef QM_FETCH_TEST_PUBLIC
#define QM_FETCH_TEST_PUBLIC ""
#endif

namespace qm {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;
constexpr size_t kQueueBytes = 1 << 20;  // what may wait between upstream and the page
const char* kBlocked = "endereço da rede local bloqueado por segurança";

// Resolves each hop's host and pins its first address; every address must be public.
class FetchDial final : public ConnectPolicy {
 public:
  FetchDial(Resolver r, const std::string& testPublic) : resolve_(std::move(r)), testPublic_(parseIPList(testPublic)) {}
  Result<Pin> pin(const std::string& host) override {
    std::vector<std::string> addrs;
    if (auto literal = parseIP(host)) {
      addrs.push_back(*literal);
    } else {
      auto r = resolve_(host);
      if (!r) return fail(r.error());
      addrs = std::move(*r);
    }
    for (const std::string& a : addrs)
      if (!allowed(a)) return fail(kBlocked);
    if (addrs.empty()) return fail("endereço não encontrado");
    std::string text = ipText(addrs.front());
    return Pin{addrs.front(), addrs.front().size() == 16 ? "[" + text + "]" : text};
  }
  bool allowed(std::string_view addr) override { return publicIP(addr, testPublic_); }
  std::string refusedText() override { return kBlocked; }

 private:
  Resolver resolve_;
  std::vector<std::string> testPublic_;
};

// Upstream's answer on its way to the page: the head, then the body through a
// small bounded queue.
struct Flow {
  std::mutex mu;
  std::condition_variable cv;
  bool headReady = false;
  HttpHead head;
  bool finished = false;  // upstream has ended
  bool broken = false;    // the body did not arrive whole (error or cut)
  bool aborted = false;   // the page went away
  std::string error;      // the transport error before any head
  std::deque<std::string> queue;
  size_t queued = 0;
};

void upstream(std::shared_ptr<Flow> flow, FetchConfig cfg, std::string url, std::string host) {
  try {
    HttpOptions o;
    o.timeout = cfg.limit;
    o.connectTimeout = cfg.connectLimit;
    o.noProxy = true;
    o.redirect = fetchRedirect;
    o.policy = std::make_shared<FetchDial>(cfg.resolve, cfg.testPublic);
    o.headers = {"User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/130.0 Safari/537.36 Quillmark",
                 "Accept: */*", "Accept-Language: pt-BR,pt;q=0.9,en;q=0.8"};
    HttpClient cli(std::move(o));
    std::uint64_t total = 0;
    bool cut = false;
    auto head = cli.get(
        url,
        [&](const HttpHead& h) -> Status {
          std::lock_guard l(flow->mu);
          flow->head = h;
          flow->headReady = true;
          flow->cv.notify_all();
          // Nothing of the body is wanted when the page gets an error.
          if (h.status >= 400 || (h.length > 0 && static_cast<std::uint64_t>(h.length) > cfg.maxBytes))
            return fail("sem corpo");
          return {};
        },
        [&](std::string_view piece) -> Result<bool> {
          std::unique_lock l(flow->mu);
          flow->cv.wait(l, [&] { return flow->aborted || flow->queued < kQueueBytes; });
          if (flow->aborted) return fail("cancelado");
          if (total + piece.size() > cfg.maxBytes) {
            piece = piece.substr(0, cfg.maxBytes - total);
            cut = true;
          }
          total += piece.size();
          if (!piece.empty()) {
            flow->queue.emplace_back(piece);
            flow->queued += piece.size();
            flow->cv.notify_all();
          }
          return !cut;
        });
    if (cut) logln("fetch: cortado em 300 MB", host);
    std::lock_guard l(flow->mu);
    if (!head && !flow->headReady) flow->error = head.error();
    if (!head || cut) flow->broken = true;
    flow->finished = true;
    flow->cv.notify_all();
  } catch (const std::exception& e) {
    logln("fetch:", e.what());
    std::lock_guard l(flow->mu);
    if (!flow->headReady) flow->error = "falha inesperada";
    flow->broken = flow->finished = true;
    flow->cv.notify_all();
  }
}

}  // namespace

// Kept whole in the program's data, so that `strings` on a build shows a test
// tree's public stand-in (a literal used only to build a std::string is folded
// into instructions).
[[gnu::used]] static const char kFetchTestPublic[] = QM_FETCH_TEST_PUBLIC;

std::string fetchTestPublic() { return kFetchTestPublic; }

std::string fetchRedirect(std::string_view nextURL, int requestsMade) {
  std::string scheme = asciiLower(nextURL.substr(0, nextURL.find(':')));
  if (nextURL.find(':') == std::string_view::npos || (scheme != "http" && scheme != "https"))
    return "redirecionamento não permitido";
  if (requestsMade >= 9) return "redirecionamentos demais";
  return "";
}

void handleFetch(Call& c, const FetchConfig& cfg) {
  Json body = jsonObjectLenient(c.body(kBodyLimit));
  auto target = fetchURLAllowed(jsonString(body, "URL"), parseIPList(cfg.testPublic));
  if (!target) return errorOut(c.res, 400, target.error());

  // Upstream runs on a task of its own: it ends at its own end or its limit,
  // never with the page's request.
  auto flow = std::make_shared<Flow>();
  startDetached([flow, cfg, url = target->url, host = target->host] { upstream(flow, cfg, url, host); });

  HttpHead head;
  {
    std::unique_lock l(flow->mu);
    flow->cv.wait(l, [&] { return flow->headReady || flow->finished; });
    if (!flow->headReady) {
      l.unlock();
      if (flow->error.find("bloqueado") != std::string::npos) return errorOut(c.res, 502, kBlocked);
      return errorOut(c.res, 502, "não consegui baixar: " + flow->error);
    }
    head = flow->head;
  }
  auto abort = [flow] {
    std::lock_guard l(flow->mu);
    flow->aborted = true;
    flow->queue.clear();
    flow->queued = 0;
    flow->cv.notify_all();
  };
  if (head.status == 401 || head.status == 403) {
    abort();
    return errorOut(c.res, 502,
                    "o site pediu login — deixe o arquivo como \"Qualquer pessoa com o link\" e tente de novo");
  }
  if (head.status >= 400) {
    abort();
    return errorOut(c.res, 502, "o site respondeu " + std::to_string(head.status) + " (link quebrado ou privado)");
  }
  if (head.length > 0 && static_cast<std::uint64_t>(head.length) > cfg.maxBytes) {
    abort();
    return errorOut(c.res, 413, "arquivo grande demais (mais de 300 MB)");
  }

  std::string type = head.contentType.empty() ? "application/octet-stream" : head.contentType;
  c.res.status = 200;
  c.res.set_header("X-Qm-Name", pathSegmentEscape(fetchFileName(head.contentDisposition, head.url)));
  c.res.set_header("X-Qm-Url", head.url);
  c.res.set_header("X-Content-Type-Options", "nosniff");
  c.res.set_header("Content-Security-Policy", "sandbox");

  // Each call hands the page what has arrived; a body that did not arrive
  // whole ends the answer without its last chunk, so it is never a clean end.
  auto provide = [flow](httplib::DataSink& sink, bool chunked) {
    std::unique_lock l(flow->mu);
    flow->cv.wait(l, [&] { return !flow->queue.empty() || flow->finished; });
    if (!flow->queue.empty()) {
      std::string piece = std::move(flow->queue.front());
      flow->queue.pop_front();
      flow->queued -= piece.size();
      flow->cv.notify_all();
      l.unlock();
      return sink.write(piece.data(), piece.size());
    }
    if (flow->broken) return false;
    if (chunked) sink.done();
    return true;
  };
  auto release = [abort](bool) { abort(); };
  if (head.length >= 0) {
    c.res.set_content_provider(static_cast<size_t>(head.length), type,
                               [provide](size_t, size_t, httplib::DataSink& sink) { return provide(sink, false); },
                               release);
  } else {
    c.res.set_chunked_content_provider(
        type, [provide](size_t, httplib::DataSink& sink) { return provide(sink, true); }, release);
  }
}

}  // namespace qm
