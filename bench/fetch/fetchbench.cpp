// Throughput of the fetch proxy: an endless body without a length, served by
// an upstream on 127.0.0.2 (the address test trees count as public), through
// "/api/fetch" of an ApiServer in this process, to a client that drops what it
// reads. Prints bytes received, MB/s, whether the cut was logged with the
// host, and the growth of the process's memory. Figures only; never fails.
// Only loopback addresses are contacted.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
using Sock = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
using Sock = int;
#endif

#include "common/json.h"
#include "common/log.h"
#include "server/fetch.h"
#include "server/server.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {

// Resident memory in bytes.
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

// The page's side as a bare socket reading 256 KiB at a time: cpp-httplib's
// client reads 4 KiB per call, which under Wine measures the client, not the
// proxy. Returns the body bytes received (chunk framing included) and whether
// the answer ended with its last chunk.
std::uint64_t rawFetch(int port, const std::string& request, double& peak, bool& clean) {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  Sock s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(0x7F000001);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string buf(256 * 1024, '\0');
  std::uint64_t got = 0, nextPeek = 0;
  std::string tail;
  for (;;) {
    auto n = recv(s, buf.data(), static_cast<int>(buf.size()), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
    tail = (tail + std::string(buf.data(), static_cast<size_t>(n))).substr(
        tail.size() + static_cast<size_t>(n) > 16 ? tail.size() + static_cast<size_t>(n) - 16 : 0);
    if (got >= nextPeek) {
      peak = std::max(peak, residentBytes());
      nextPeek += 64u << 20;
    }
  }
  clean = tail.ends_with("0\r\n\r\n");
#ifdef _WIN32
  closesocket(s);
#else
  close(s);
#endif
  return got;
}

}  // namespace

int main() {
  using namespace qm;
  std::atomic<bool> cutLogged{false};
  logSetHook([&](const std::string& line) {
    if (line.find("fetch: cortado em 300 MB 127.0.0.2") != std::string::npos) cutLogged = true;
  });

  httplib::Server up;
  const std::string block(256 * 1024, 'q');
  up.Get("/sem-fim", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& s) {
      return s.write(block.data(), block.size());
    });
  });
  int upPort = up.bind_to_any_port("127.0.0.2");
  if (upPort <= 0) {
    std::printf("bench fetch (%s): no upstream on 127.0.0.2\n", QM_BENCH_LABEL);
    return 0;
  }
  std::thread upThread([&] { up.listen_after_bind(); });

  ApiServer server;
  ServerConfig cfg;
  cfg.firstPort = 0;
  cfg.portCount = 0;
  if (!server.bind(cfg)) {
    std::printf("bench fetch (%s): no port for the API server\n", QM_BENCH_LABEL);
    up.stop();
    upThread.join();
    return 0;
  }
  FetchConfig fc;
  fc.testPublic = "127.0.0.2";
  server.route("/api/fetch", [fc](Call& c) { handleFetch(c, fc); });
  server.serve();

  const std::string body = jsonText(Json{{"URL", "http://127.0.0.2:" + std::to_string(upPort) + "/sem-fim"}});
  const std::string request = "POST /api/fetch HTTP/1.1\r\nHost: 127.0.0.1\r\nX-OV-Token: " + server.token() +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  const double before = residentBytes();
  double peak = before;
  bool clean = false;
  auto t0 = std::chrono::steady_clock::now();
  std::uint64_t got = rawFetch(server.port(), request, peak, clean);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  peak = std::max(peak, residentBytes());
  // Each chunk of the answer carries a few bytes of framing ("40000\r\n" and
  // "\r\n"), counted below as the answer's bytes on the wire.
  std::printf(
      "bench fetch (%s): endless body through /api/fetch: %llu bytes on the wire (body limit 314572800), ended %s, "
      "cut logged with host: %s, %.1f MB/s over %.2f s, memory growth %.1f MiB\n",
      QM_BENCH_LABEL, static_cast<unsigned long long>(got), clean ? "with its last chunk (unexpected)" : "without its last chunk",
      cutLogged ? "yes" : "no", got / 1e6 / secs, secs, (peak - before) / (1024.0 * 1024.0));
  server.stop();
  up.stop();
  upThread.join();
  logSetHook(nullptr);
  return 0;
}
