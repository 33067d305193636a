// Loopback speed of the API server, as the page sees it:
//   - latency of GET /api/info on one kept-alive connection (p50, p99, max, and
//     how many answers took over 35 ms: the mark of a Nagle / delayed-ACK stall);
//   - requests per second with several kept-alive clients at once;
//   - time for one event to reach every one of many connected event streams;
//   - time for many event streams opened at once to be greeted (every
//     connection of the burst must wait in the listen queue, not in the
//     client's SYN retries);
//   - after many connections that open and close at once without a request
//     (any program on the machine can make them), the time a new connection's
//     GET /api/info takes: how fast connections are taken in.
// By default it serves an ApiServer of its own in this process; with
// --url http://127.0.0.1:PORT --token T it measures a running program instead
// (the event fan-out needs notifyEvent and is left out then).
// Prints one line of figures; only loopback addresses are ever contacted.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/appstate.h"
#include "common/thread.h"
#include "host/routes.h"
#include "server/eventstream.h"
#include "server/server.h"
#include "tests/server/rawconn.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Options {
  std::string url;    // empty: serve in this process
  std::string token;
  std::string label = QM_BENCH_LABEL;
  int warmup = 100;
  int requests = 2000;
  double latencySeconds = 60;  // the timed requests stop early past this (stalls make them slow)
  int clients = 8;
  double seconds = 3.0;
  int streams = 50;
  int rounds = 20;
  int burst = 200;  // streams opened at once
  int churn = 1000;  // connections opened and closed before the accept figure
  int limitSeconds = 240;  // the whole run; past it the program reports and leaves
};

struct Target {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string token;
  std::string infoPath() const { return "/api/info?t=" + token; }
  std::string eventsPath() const { return "/api/events?t=" + token; }
};

void usage() {
  std::fprintf(stderr,
               "usage: serverbench [--url http://127.0.0.1:PORT --token T] [--label NAME]\n"
               "                   [--requests N] [--clients N] [--seconds S] [--streams N] [--rounds N]\n"
               "                   [--burst N] [--churn N]\n");
}

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--url" && (v = value())) o.url = v;
    else if (a == "--token" && (v = value())) o.token = v;
    else if (a == "--label" && (v = value())) o.label = v;
    else if (a == "--requests" && (v = value())) o.requests = std::max(1, std::atoi(v));
    else if (a == "--clients" && (v = value())) o.clients = std::max(1, std::atoi(v));
    else if (a == "--seconds" && (v = value())) o.seconds = std::max(0.1, std::atof(v));
    else if (a == "--streams" && (v = value())) o.streams = std::max(1, std::atoi(v));
    else if (a == "--rounds" && (v = value())) o.rounds = std::max(1, std::atoi(v));
    else if (a == "--burst" && (v = value())) o.burst = std::max(1, std::atoi(v));
    else if (a == "--churn" && (v = value())) o.churn = std::max(1, std::atoi(v));
    else if (a == "--limit" && (v = value())) o.limitSeconds = std::max(1, std::atoi(v));
    else return false;
  }
  return true;
}

// "http://127.0.0.1:PORT[/...]" -> target; anything but a loopback address is refused.
bool parseUrl(const std::string& url, Target& t) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = rest.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  if (host.rfind("127.", 0) != 0) return false;
  t.host = host;
  t.port = std::atoi(rest.c_str() + colon + 1);
  return t.port > 0 && t.port < 65536;
}

void configure(httplib::Client& cli) {
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);  // as a browser does
  cli.set_connection_timeout(std::chrono::seconds(5));
  cli.set_read_timeout(std::chrono::seconds(10));
  cli.set_write_timeout(std::chrono::seconds(10));
}

// --- latency on one connection ----------------------------------------------

struct Latency {
  double p50 = 0, p99 = 0, max = 0;
  int stalls = 0;  // answers over 35 ms
  int failed = 0;
  int done = 0;
};

double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size()));
  return sorted[std::min(i, sorted.size() - 1)];
}

Latency measureInfo(const Target& t, const Options& o) {
  httplib::Client cli(t.host, t.port);
  configure(cli);
  const std::string path = t.infoPath();
  Latency r;
  for (int i = 0; i < o.warmup; ++i) {
    auto res = cli.Get(path);
    if (!res || res->status != 200) ++r.failed;
  }
  std::vector<double> ms;
  ms.reserve(o.requests);
  auto stopBy = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(o.latencySeconds));
  for (int i = 0; i < o.requests && Clock::now() < stopBy; ++i) {
    auto t0 = Clock::now();
    auto res = cli.Get(path);
    double d = msSince(t0, Clock::now());
    if (!res || res->status != 200) {
      ++r.failed;
      continue;
    }
    ms.push_back(d);
    if (d > 35.0) ++r.stalls;
  }
  std::sort(ms.begin(), ms.end());
  r.done = static_cast<int>(ms.size());
  r.p50 = percentile(ms, 0.50);
  r.p99 = percentile(ms, 0.99);
  r.max = ms.empty() ? 0 : ms.back();
  return r;
}

// --- throughput with several clients ----------------------------------------

struct Throughput {
  double perSecond = 0;
  long failed = 0;
};

Throughput measureThroughput(const Target& t, const Options& o) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, halt{false};
  std::vector<long> ok(o.clients, 0), bad(o.clients, 0);
  std::vector<std::thread> threads;
  const std::string path = t.infoPath();
  for (int k = 0; k < o.clients; ++k) {
    threads.emplace_back([&, k] {
      try {
        httplib::Client cli(t.host, t.port);
        configure(cli);
        cli.Get(path);  // open the connection before the clock starts
        ++ready;
        while (!go) std::this_thread::yield();
        while (!halt) {
          auto res = cli.Get(path);
          if (res && res->status == 200) ++ok[k];
          else ++bad[k];
        }
      } catch (...) {
        ++bad[k];
      }
    });
  }
  auto readyBy = Clock::now() + std::chrono::seconds(10);
  while (ready < o.clients && Clock::now() < readyBy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  halt = true;
  auto t1 = Clock::now();
  for (auto& th : threads) th.join();
  Throughput r;
  long total = 0;
  for (int k = 0; k < o.clients; ++k) {
    total += ok[k];
    r.failed += bad[k];
  }
  r.perSecond = static_cast<double>(total) / (msSince(t0, t1) / 1000.0);
  return r;
}

// --- one event to many streams -----------------------------------------------

// Many pages on the event stream, each read on a thread of its own; counts
// greetings and "print" events as they arrive.
class StreamFleet {
 public:
  StreamFleet(const Target& t, int n) : target_(t) {
    for (int i = 0; i < n; ++i) readers_.push_back(std::make_unique<Reader>(t.host, t.port));
    for (auto& r : readers_) {
      Reader* rd = r.get();
      rd->thread = std::thread([this, rd] { read(*rd); });
    }
  }
  ~StreamFleet() { close(); }

  bool waitGreetings(int n, std::chrono::milliseconds within) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, within, [&] { return greetings_ >= n; });
  }
  // Waits until `total` print events have arrived; the time of the last one.
  bool waitPrints(int total, std::chrono::milliseconds within, Clock::time_point& last) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, within, [&] { return prints_ >= total; })) return false;
    last = lastPrint_;
    return true;
  }
  void close() {
    for (auto& r : readers_) r->cli.stop();
    for (auto& r : readers_)
      if (r->thread.joinable()) r->thread.join();
  }

 private:
  struct Reader {
    Reader(const std::string& host, int port) : cli(host, port) {
      cli.set_connection_timeout(std::chrono::seconds(5));
      cli.set_read_timeout(std::chrono::seconds(120));  // pings come every 20 s
      cli.set_tcp_nodelay(true);
    }
    httplib::Client cli;
    std::string pending;  // text after the last complete event
    std::thread thread;
  };

  void read(Reader& rd) {
    try {
      rd.cli.Get(target_.eventsPath(), [&](const char* d, size_t n) {
        auto now = Clock::now();
        rd.pending.append(d, n);
        size_t end;
        while ((end = rd.pending.find("\n\n")) != std::string::npos) {
          std::string block = rd.pending.substr(0, end);
          rd.pending.erase(0, end + 2);
          std::lock_guard l(mu_);
          if (block.rfind("event: hello", 0) == 0) ++greetings_;
          else if (block.rfind("event: print", 0) == 0) {
            ++prints_;
            lastPrint_ = std::max(lastPrint_, now);
          }
          cv_.notify_all();
        }
        return true;
      });
    } catch (...) {
      // A stream that fails shows up as a missing greeting or event.
    }
  }

  Target target_;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::mutex mu_;
  std::condition_variable cv_;
  int greetings_ = 0;
  int prints_ = 0;
  Clock::time_point lastPrint_{};
};

struct Fanout {
  double p50 = 0, max = 0;
  int rounds = 0;
  std::string error;
};

Fanout measureFanout(const Target& t, const Options& o) {
  Fanout r;
  StreamFleet fleet(t, o.streams);
  if (!fleet.waitGreetings(o.streams, std::chrono::seconds(20))) {
    r.error = "not every stream was greeted";
    return r;
  }
  auto countedBy = Clock::now() + std::chrono::seconds(10);
  while (qm::sseClients() < o.streams && Clock::now() < countedBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (qm::sseClients() < o.streams) {
    r.error = "the server counts " + std::to_string(qm::sseClients()) + " streams";
    return r;
  }
  std::vector<double> ms;
  for (int round = 1; round <= o.rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every stream idle again
    auto t0 = Clock::now();
    qm::notifyEvent("print");
    Clock::time_point last;
    if (!fleet.waitPrints(round * o.streams, std::chrono::seconds(10), last)) {
      r.error = "round " + std::to_string(round) + ": not every stream got the event";
      break;
    }
    ms.push_back(msSince(t0, last));
  }
  std::sort(ms.begin(), ms.end());
  r.rounds = static_cast<int>(ms.size());
  r.p50 = percentile(ms, 0.50);
  r.max = ms.empty() ? 0 : ms.back();
  return r;
}

// --- many streams opened at once ---------------------------------------------

struct Burst {
  double ms = 0;
  bool complete = false;
};

Burst measureBurst(const Target& t, const Options& o) {
  Burst r;
  auto t0 = Clock::now();
  StreamFleet fleet(t, o.burst);
  r.complete = fleet.waitGreetings(o.burst, std::chrono::seconds(60));
  r.ms = msSince(t0, Clock::now());
  return r;
}

// --- connections taken in after many that opened and closed ----------------

struct Churn {
  double churnMs = 0;  // opening and closing them all
  int connected = 0;
  double infoMs = 0;   // then a new connection's GET /api/info
  bool answered = false;
};

Churn measureChurn(const Target& t, const Options& o) {
  Churn r;
  std::atomic<int> next{0}, connected{0};
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      while (next++ < o.churn) {
        qm::test::RawConn c(t.port);
        if (c.connected()) ++connected;
      }
    });
  }
  for (auto& th : threads) th.join();
  auto t1 = Clock::now();
  httplib::Client cli(t.host, t.port);
  configure(cli);
  cli.set_connection_timeout(std::chrono::seconds(60));
  cli.set_read_timeout(std::chrono::seconds(60));
  auto res = cli.Get(t.infoPath());
  r.infoMs = msSince(t1, Clock::now());
  r.answered = res && res->status == 200;
  r.churnMs = msSince(t0, t1);
  r.connected = connected;
  return r;
}

// --- report -----------------------------------------------------------------

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, v < 10 ? "%.2f" : (v < 100 ? "%.1f" : "%.0f"), v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseArgs(argc, argv, o)) {
    usage();
    return 2;
  }
  // Every step is bounded; a stuck run says so and leaves.
  qm::startDetached([o] {
    std::this_thread::sleep_for(std::chrono::seconds(o.limitSeconds));
    std::printf("server %s: stopped after %d s (time limit)\n", o.label.c_str(), o.limitSeconds);
    std::fflush(stdout);
    std::_Exit(3);
  });

  Target t;
  bool inProcess = o.url.empty();
  if (!inProcess) {
    if (!parseUrl(o.url, t) || o.token.empty()) {
      std::fprintf(stderr, "serverbench: --url must be http://127.x.x.x:PORT and --token is needed\n");
      return 2;
    }
    t.token = o.token;
  } else {
    qm::app().programDir = ".";
    qm::ServerConfig cfg;
    cfg.root = "./serverbench-no-pages";  // nothing static is asked for
    cfg.firstPort = 0;
    cfg.portCount = 0;
    auto port = qm::apiServer().bind(cfg);
    if (!port) {
      std::printf("server %s: no port: %s\n", o.label.c_str(), port.error().c_str());
      return 1;
    }
    qm::registerRoutes(qm::apiServer());
    qm::apiServer().serve();
    t.port = *port;
    t.token = qm::apiServer().token();
  }

  std::string line = "server " + o.label + ": ";
  Latency lat = measureInfo(t, o);
  line += "info p50 " + fmt(lat.p50) + " ms p99 " + fmt(lat.p99) + " ms max " + fmt(lat.max) + " ms stalls>35ms " +
          std::to_string(lat.stalls);
  if (lat.done < o.requests) line += " (" + std::to_string(lat.done) + " answers)";
  if (lat.failed) line += " (" + std::to_string(lat.failed) + " failed)";
  std::printf("%s", line.c_str());
  std::fflush(stdout);

  Throughput thr = measureThroughput(t, o);
  line = "; " + std::to_string(o.clients) + " clients " + fmt(thr.perSecond) + " req/s";
  if (thr.failed) line += " (" + std::to_string(thr.failed) + " failed)";
  std::printf("%s", line.c_str());
  std::fflush(stdout);

  if (inProcess) {
    Fanout fan = measureFanout(t, o);
    line = "; event to " + std::to_string(o.streams) + " streams ";
    if (fan.rounds) line += "p50 " + fmt(fan.p50) + " ms max " + fmt(fan.max) + " ms";
    if (!fan.error.empty()) line += (fan.rounds ? " (" : "(") + fan.error + ")";
    std::printf("%s", line.c_str());
    std::fflush(stdout);
  }

  Burst burst = measureBurst(t, o);
  line = "; " + std::to_string(o.burst) + " streams opened at once: " +
         (burst.complete ? "all greeted in " + fmt(burst.ms) + " ms" : "not all greeted within 60 s");
  std::printf("%s", line.c_str());
  std::fflush(stdout);

  Churn churn = measureChurn(t, o);
  line = "; after " + std::to_string(churn.connected) + " connect-and-close (" + fmt(churn.churnMs) +
         " ms) a new info " + (churn.answered ? "answered in " + fmt(churn.infoMs) + " ms" : "failed");
  std::printf("%s", line.c_str());
  std::printf("\n");
  std::fflush(stdout);

  if (inProcess) qm::apiServer().stop();
  return 0;
}
