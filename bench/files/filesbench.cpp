// Speed of the notebook's files as the page meets them, on a server of this
// process on 127.0.0.1:
//   - a 50 MB video under "/assets/videos/" read in 1 MiB ranges (MB/s);
//   - 1,000 small files under "/assets/prints/" read one after another on one
//     kept-alive connection (files/s);
//   - "/api/write" of a 1 MB notebook data file (atomic replace with a flush
//     to disk): p50 and max latency over 30 writes.
// Prints its figures; never fails the caller.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.h"
#include "server/fileapi.h"
#include "server/server.h"
#include "server/static.h"

#ifndef QM_BENCH_LABEL
#define QM_BENCH_LABEL "native"
#endif

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
std::string at(const std::string& root, std::string rel) {
  for (char& c : rel)
    if (c == '/') c = qm::fs::separator();
  return qm::fs::join(root, rel);
}
}  // namespace

int main() {
  using namespace qm;
  std::string root = fs::join(std::filesystem::temp_directory_path().string(), "qm-filesbench");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  for (const char* d : {"assets/videos", "assets/prints", "data"}) (void)fs::makeDirs(at(root, d));
  std::string video(50u << 20, '\0');
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 131 % 251);
  (void)fs::writeFile(at(root, "assets/videos/v.mp4"), video);
  std::string small(4096, 'p');
  for (int i = 0; i < 1000; ++i) (void)fs::writeFile(at(root, "assets/prints/p" + std::to_string(i) + ".png"), small);

  ApiServer server;
  ServerConfig cfg;
  cfg.root = root;
  cfg.portCount = 0;
  auto port = server.bind(cfg);
  if (!port) {
    std::printf("bench files (%s): no port: %s\n", QM_BENCH_LABEL, port.error().c_str());
    return 0;
  }
  FileApiConfig fc;
  fc.root = root;
  auto api = std::make_shared<FileApi>(fc);
  server.route("/api/write", [api](Call& c) { api->write(c); });
  server.routeOpen("/", [&](Call& c) { serveStatic(c, root, server.token(), nullptr); });
  server.serve();

  httplib::Client cli("127.0.0.1", *port);
  cli.set_read_timeout(120, 0);
  httplib::Headers ck{{"Cookie", "ov=" + server.token()}};

  // 1. The video in 1 MiB ranges.
  const size_t chunk = 1u << 20;
  size_t got = 0;
  bool ok = true;
  auto t0 = Clock::now();
  for (size_t off = 0; off < video.size(); off += chunk) {
    httplib::Headers h = ck;
    h.emplace("Range", "bytes=" + std::to_string(off) + "-" + std::to_string(off + chunk - 1));
    auto r = cli.Get("/assets/videos/v.mp4", h);
    if (!r || r->status != 206 || r->body.size() != chunk) {
      ok = false;
      break;
    }
    got += r->body.size();
  }
  double videoMs = ms(Clock::now() - t0);
  if (ok)
    std::printf("bench files (%s): 50 MB video in 1 MiB ranges: %.0f MB/s (%.0f ms)\n", QM_BENCH_LABEL,
                got / 1e6 / (videoMs / 1000), videoMs);
  else
    std::printf("bench files (%s): video ranges failed after %zu bytes\n", QM_BENCH_LABEL, got);

  // 2. 1,000 small files.
  int served = 0;
  t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    auto r = cli.Get(("/assets/prints/p" + std::to_string(i) + ".png").c_str(), ck);
    if (r && r->status == 200 && r->body.size() == small.size()) ++served;
  }
  double smallMs = ms(Clock::now() - t0);
  std::printf("bench files (%s): 1000 small files (4 KiB): %.0f files/s (%.0f ms, %d served)\n", QM_BENCH_LABEL,
              served / (smallMs / 1000), smallMs, served);

  // For scale: the same number of requests that the handler refuses at once.
  t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) (void)cli.Get("/assets/prints/sem-cookie.png");
  double refusedMs = ms(Clock::now() - t0);
  std::printf("bench files (%s): 1000 refused requests (403, no file touched): %.0f requests/s\n", QM_BENCH_LABEL,
              1000 / (refusedMs / 1000));

  // 3. Writes of a 1 MB data file.
  std::string body = "window.MF_CADERNO = [";
  while (body.size() < 1000000) body += "{\"mao\":\"AhKd\",\"nota\":\"3-bet do botão\"},";
  body.back() = ']';
  body += ";\n";
  std::vector<double> lat;
  for (int i = 0; i < 30; ++i) {
    auto w0 = Clock::now();
    auto r = cli.Post(("/api/write?t=" + server.token() + "&path=data/caderno.js").c_str(), body, "text/plain");
    if (!r || r->status != 200) {
      std::printf("bench files (%s): write failed (%d)\n", QM_BENCH_LABEL, r ? r->status : -1);
      break;
    }
    lat.push_back(ms(Clock::now() - w0));
  }
  if (!lat.empty()) {
    std::sort(lat.begin(), lat.end());
    std::printf("bench files (%s): /api/write of a 1 MB data file: p50 %.1f ms, max %.1f ms (%zu writes)\n",
                QM_BENCH_LABEL, lat[lat.size() / 2], lat.back(), lat.size());
  }
  server.stop();
  std::filesystem::remove_all(root, ec);
  return 0;
}
