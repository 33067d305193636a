// What the AI proxy adds, as the page sees it, against an in-process
// stand-in for the runtime on a loopback port:
//   - per streamed line: the time from the runtime writing a line to the page
//     reading it, directly and through the proxy (p50, p99, max, and how many
//     took over 35 ms: the mark of a Nagle / delayed-ACK stall);
//   - throughput of one 64 MiB answer, directly and through the proxy.
// Prints figures and never fails; only 127.0.0.1 is contacted.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/aiproxy.h"
#include "server/server.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 1000;
constexpr auto kGap = std::chrono::milliseconds(2);
constexpr std::int64_t kBig = 64ll << 20;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  int stalls = 0, got = 0;
};

Figures lineLatency(int port, const std::string& path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120);
  cli.set_tcp_nodelay(true);
  std::vector<double> ms;
  std::string pending;
  cli.Get(path.c_str(), [&](const char* d, size_t n) {
    std::int64_t t = nowNs();
    pending.append(d, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::int64_t sent = std::atoll(pending.substr(0, nl).c_str());
      ms.push_back(double(t - sent) / 1e6);
      pending.erase(0, nl + 1);
    }
    return true;
  });
  Figures f;
  f.got = int(ms.size());
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.p50 = ms[ms.size() / 2];
  f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.max = ms.back();
  f.stalls = int(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 35; }));
  return f;
}

double throughput(int port, const std::string& path, std::int64_t* got) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(120);
  *got = 0;
  auto t0 = Clock::now();
  cli.Get(path.c_str(), [&](const char*, size_t n) {
    *got += std::int64_t(n);
    return true;
  });
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return s > 0 ? double(*got) / 1e6 / s : 0;
}

}  // namespace

int main() {
  httplib::Server up;
  up.set_tcp_nodelay(true);
  up.Get("/lines", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < kLines; ++i) {
        std::this_thread::sleep_for(kGap);
        std::string line = std::to_string(nowNs()) + "\n";
        if (!sink.write(line.data(), line.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  up.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'x');
      for (std::int64_t sent = 0; sent < kBig; sent += std::int64_t(piece.size()))
        if (!sink.write(piece.data(), piece.size())) return false;
      sink.done();
      return true;
    });
  });
  int upPort = up.bind_to_any_port("127.0.0.1");
  std::thread upThread([&] { up.listen_after_bind(); });

  qm::ApiServer api;
  qm::ServerConfig cfg;
  cfg.firstPort = 0;
  cfg.portCount = 0;
  auto port = api.bind(cfg);
  if (!port) {
    std::printf("bench ai (%s): no server: %s\n", QM_BENCH_LABEL, port.error().c_str());
    up.stop();
    upThread.join();
    return 0;
  }
  api.route("/api/ollama/", qm::ollamaProxy("http://127.0.0.1:" + std::to_string(upPort)));
  api.serve();
  const std::string t = "?t=" + api.token();

  Figures direct = lineLatency(upPort, "/lines");
  Figures proxied = lineLatency(*port, "/api/ollama/lines" + t);
  std::int64_t gotDirect = 0, gotProxied = 0;
  double mbDirect = throughput(upPort, "/big", &gotDirect);
  double mbProxied = throughput(*port, "/api/ollama/big" + t, &gotProxied);

  std::printf("bench ai (%s): %d lines, 2 ms apart: direct p50 %.3f ms p99 %.3f ms max %.3f ms; "
              "proxied p50 %.3f ms p99 %.3f ms max %.3f ms (%d lines); added p50 %.3f ms p99 %.3f ms; "
              "lines over 35 ms: direct %d, proxied %d\n",
              QM_BENCH_LABEL, kLines, direct.p50, direct.p99, direct.max, proxied.p50, proxied.p99, proxied.max,
              proxied.got, proxied.p50 - direct.p50, proxied.p99 - direct.p99, direct.stalls, proxied.stalls);
  std::printf("bench ai (%s): 64 MiB answer: direct %.0f MB/s, proxied %.0f MB/s (%lld of %lld bytes)\n",
              QM_BENCH_LABEL, mbDirect, mbProxied, static_cast<long long>(gotProxied), static_cast<long long>(kBig));
  api.stop();
  up.stop();
  upThread.join();
  return 0;
}
