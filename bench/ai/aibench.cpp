// What the AI proxy adds, as the page sees it, against an in-process
// stand-in for the runtime on a loopback port:
//   - per streamed line: the time from the runtime writing a line to the page
//     reading it, directly and through the proxy (p50, p99, max, and how many
//     took over 35 ms: the mark of a Nagle / delayed-ACK stall);
//   - throughput of one 64 MiB answer, directly and through the proxy;
//   - a 512 MiB request body through the proxy: the process's peak resident
//     memory above where it started (sampled every 5 ms);
//   - 50 pages that leave while a silent runtime has not answered: the
//     process's threads before, while they wait, and 2 s after they left.
// Prints figures and never fails; only 127.0.0.1 is contacted.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "common/win/handle.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#endif

#include "server/aiproxy.h"
#include "server/server.h"
#include "server/sockopts.h"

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

// Resident memory of the process in bytes.
double residentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return static_cast<double>(pmc.WorkingSetSize);
  return 0;
#else
  std::ifstream f("/proc/self/statm");
  double pages = 0, rss = 0;
  f >> pages >> rss;
  return rss * 4096;
#endif
}

int threadsNow() {
#ifdef _WIN32
  qm::AutoHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return -1;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  int n = 0;
  for (BOOL ok = Thread32First(snap.get(), &te); ok; ok = Thread32Next(snap.get(), &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  return n;
#else
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
#endif
}

// A page's bare connection that sends one request and later just goes away.
struct RawPage {
#ifdef _WIN32
  SOCKET s = INVALID_SOCKET;
#else
  int s = -1;
#endif
  RawPage(int port, const std::string& request) {
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(0x7F000001);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      send(s, request.data(), static_cast<int>(request.size()), 0);
  }
  ~RawPage() {
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
  }
};

// Peak resident memory above the start while a 512 MiB body goes up.
void bodyUp(int port, const std::string& token, const std::atomic<std::int64_t>& sunk) {
  constexpr std::uint64_t kBody = 512ull << 20;
  const double start = residentBytes();
  std::atomic<bool> done{false};
  double peak = start;
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600);
  cli.set_write_timeout(600);
  static const std::string piece(256 * 1024, 'b');
  auto t0 = Clock::now();
  auto res = cli.Post(("/api/ollama/sink?t=" + token).c_str(), static_cast<size_t>(kBody),
                      [](size_t offset, size_t length, httplib::DataSink& sink) {
                        (void)offset;
                        return sink.write(piece.data(), std::min(length, piece.size()));
                      },
                      "application/octet-stream");
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  sampler.join();
  std::printf("bench ai (%s): 512 MiB request body: status %d, runtime got %lld bytes, %.0f MB/s; "
              "resident memory at start %.1f MiB, peak %.1f MiB above it (target: under 64 MiB)\n",
              QM_BENCH_LABEL, res ? res->status : 0, static_cast<long long>(sunk.load()), s > 0 ? kBody / 1e6 / s : 0,
              start / 1048576.0, (peak - start) / 1048576.0);
}

// Threads before, while 50 pages wait for a silent runtime, and 2 s after they left.
void pagesLeave(int port, const std::string& token) {
  constexpr int kPages = 50;
  const std::string get = "GET /api/ollama/api/chat?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post = "POST /api/ollama/api/chat?t=" + token +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: 2\r\n\r\n{}";
  // One page first, so that the platform starts what it keeps for sockets.
  {
    RawPage warm(port, get);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int before = threadsNow();
  std::vector<std::unique_ptr<RawPage>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(std::make_unique<RawPage>(port, i % 2 ? get : post));
  // Until every page's request is waiting upstream (two threads each), at most 10 s.
  auto t0 = Clock::now();
  while (threadsNow() < before + 2 * kPages && Clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int waiting = threadsNow();
  pages.clear();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int after = threadsNow();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  std::printf("bench ai (%s): %d pages leave before a silent runtime's head: threads before %d, waiting %d, "
              "2 s after they left %d (target: %d), 10 s after %d\n",
              QM_BENCH_LABEL, kPages, before, waiting, after, before, threadsNow());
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
  std::atomic<std::int64_t> sunk{0};
  up.Post("/sink", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
    std::int64_t n = 0;
    reader([&](const char*, size_t len) {
      n += static_cast<std::int64_t>(len);
      return true;
    });
    sunk = n;
    res.set_content("ok", "text/plain");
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
  bodyUp(*port, api.token(), sunk);

  // A runtime that takes connections (the system's backlog) and never answers.
  qm::HttpServer silent;
  int silentPort = silent.bind_to_any_port("127.0.0.1");
  qm::ApiServer api2;
  auto port2 = api2.bind(cfg);
  if (silentPort > 0 && port2) {
    api2.route("/api/ollama/", qm::ollamaProxy("http://127.0.0.1:" + std::to_string(silentPort)));
    api2.serve();
    pagesLeave(*port2, api2.token());
  }
  silent.closeListener();
  api2.stop();
  api.stop();
  up.stop();
  upThread.join();
  return 0;
}
