// The HTTP layer's limits, held while a request is read and before any
// pattern sees it, and the listen queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/appstate.h"
#include "common/fs.h"
#include "server/nativeroutes.h"
#include "server/server.h"
#include "server/static.h"
#include "tests/server/rawconn.h"
#include "tests/server/rawsock.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::RawConn;

// The status of the first answer in raw, 0 when there is none.
int statusOf(const std::string& raw) {
  if (!raw.starts_with("HTTP/1.1 ") || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

// The body of the first answer in raw (it carries a Content-Length).
std::string bodyOf(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  return raw.substr(end + 4);
}

size_t answers(const std::string& raw) {
  size_t n = 0;
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1))
    if (at == 0 || raw[at - 1] == '\n') ++n;
  return n;
}

// Whether raw holds one complete answer (it carries a Content-Length).
bool complete(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  size_t len = raw.find("Content-Length: ");
  return end != std::string::npos && len != std::string::npos && len < end &&
         raw.size() >= end + 4 + std::stoul(raw.substr(len + 16));
}

// Header lines of exactly `bytes` bytes in total (line ends included), in
// `lines` lines of at most 8 KiB each.
std::string headerFill(size_t bytes, size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    std::string name = "X-F" + std::to_string(i) + ": ";
    size_t left = lines - i;
    size_t size = (bytes - out.size()) / left;  // the rest shared out evenly
    out += name + std::string(size - name.size() - 2, 'v') + "\r\n";
  }
  return out;
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "Caderno limites");
    ASSERT_TRUE(fs::makeDirs(root));
    ASSERT_TRUE(fs::writeFile(fs::join(root, "Quillmark.html"), "<!doctype html><title>caderno</title>"));
    app().programDir = root;
    auto bound = test::bindAnyPort(server, root);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
    server.route("/api/info", handleInfo);
    // A route that reads its body and refuses what it read, as the page's
    // routes with a body limit do.
    server.route("/api/ler", [this](Call& c) {
      ++handled;
      (void)c.body(4096);
      errorOut(c.res, 400, "marca inválida");
    });
    std::string dir = root;
    server.routeOpen("/", [this, dir](Call& c) { serveStatic(c, dir, server.token(), nullptr); });
    server.serve();
  }

  // One request on a connection of its own: what arrives until the server
  // closes it (or 10 s pass).
  std::string exchange(const std::string& request) {
    RawConn c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    std::string raw = c.read(10s);
    closed = c.closed();
    return raw;
  }

  // The server still answers, on a new connection.
  bool serving() {
    RawConn c(port);
    c.send("GET /api/info?t=" + server.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return statusOf(c.read(10s)) == 200;
  }

  std::string root;
  ApiServer server;
  int port = 0;
  bool closed = false;
  std::atomic<int> handled{0};  // requests that reached /api/ler's handler
};

TEST_F(HttpLimitsTest, PathsOver2048BytesGet414BeforeAnyRouteAndTheConnectionGoesOn) {
  std::string t = server.token();
  std::string segments2048;
  while (segments2048.size() < 2040) segments2048 += "/pasta0123";
  segments2048 += "/" + std::string(2047 - segments2048.size(), 'b');
  ASSERT_EQ(segments2048.size(), 2048u);
  struct Case {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/" + std::string(5999, 'a'), 414},
      {"GET", "/" + std::string(7999, 'a'), 414},
      {"GET", segments2048, 404},  // routed: the static handler finds nothing there
      {"GET", "/" + std::string(2048, 'a'), 414},
      {"GET", "/" + std::string(5999, 'a') + "?t=" + t, 414},
      {"GET", "/api/" + std::string(5995, 'a') + "?t=" + t, 414},  // before the guard and the prefix routes
      {"OPTIONS", "/" + std::string(5999, 'a'), 414},
      {"DELETE", "/" + std::string(5999, 'a'), 414},
      {"GET", "/api/info?t=" + t + "&x=" + std::string(7000, 'q'), 200},  // a long query is fine
  };
  // One kept-alive connection: each answer arrives and the next request is served.
  RawConn c(port);
  ASSERT_TRUE(c.connected());
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(k.method + " " + k.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << k.target.size();
    std::string raw = c.read(10s, complete);
    ASSERT_EQ(statusOf(raw), k.status) << k.method << " " << k.target.size() << " bytes: " << raw.substr(0, 200);
    if (k.status == 414) {
      EXPECT_EQ(bodyOf(raw), "endereço longo demais\n");
      EXPECT_NE(raw.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
      EXPECT_NE(raw.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    }
    ASSERT_FALSE(c.closed()) << k.target.size();
  }
}

TEST_F(HttpLimitsTest, RequestLineOver8KiBIsRefusedBeforeItEnds) {
  // 8,192 bytes with its line end: served.
  std::string head = "GET /Quillmark.html?x=";
  std::string tail = " HTTP/1.1\r\n";
  std::string line = head + std::string(8192 - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(line.size(), 8192u);
  EXPECT_EQ(statusOf(exchange(line + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n")), 200);

  // One byte more, or a line that never ends: 414 as soon as the limit is
  // passed, and the connection is closed.
  std::string longer = head + std::string(8192 - head.size() - tail.size() + 1, 'a') + tail;
  for (const std::string& sent : {longer + "Host: 127.0.0.1\r\n\r\n", "GET /?" + std::string(64 * 1024, 'a')}) {
    std::string raw = exchange(sent);
    EXPECT_EQ(statusOf(raw), 414) << sent.size();
    EXPECT_EQ(bodyOf(raw), "endereço longo demais\n");
    EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(serving());
}

TEST_F(HttpLimitsTest, HeaderBlockOver100LinesOr64KiBGets431BeforeItEnds) {
  const std::string start = "GET /Quillmark.html HTTP/1.1\r\n";
  const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";  // two lines
  // Blocks that reach a limit end with the blank line; the ones past it are
  // sent without one, so only a refusal made while reading can answer them.
  std::string lines100 = host + headerFill(98 * 20, 98);
  std::string bytes64k = host + headerFill(65536 - host.size(), 9);
  ASSERT_EQ(std::count(lines100.begin(), lines100.end(), '\n'), 100);
  ASSERT_EQ(bytes64k.size(), 65536u);
  struct Case {
    std::string name, headers;
    int status;
  } cases[] = {
      {"100 lines", lines100 + "\r\n", 200},
      {"101 lines", lines100 + "X-More: 1\r\n", 431},
      {"64 KiB", bytes64k + "\r\n", 200},
      {"64 KiB and one byte", host + headerFill(65536 - host.size() + 1, 9), 431},
      {"a line over 8 KiB", host + "X-Long: " + std::string(16 * 1024, 'v'), 431},
      {"lines that are skipped count", host + std::string(200, '\n'), 431},
  };
  for (const auto& k : cases) {
    std::string raw = exchange(start + k.headers);
    EXPECT_EQ(statusOf(raw), k.status) << k.name << ": " << raw.substr(0, 200);
    if (k.status == 431) {
      EXPECT_EQ(bodyOf(raw), "cabeçalhos grandes demais\n") << k.name;
      EXPECT_NE(raw.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
      EXPECT_TRUE(closed) << k.name;
    }
  }
  EXPECT_TRUE(serving());
}

TEST_F(HttpLimitsTest, BodyLeftUnreadClosesTheConnectionInsteadOfBeingParsed) {
  std::string t = server.token();
  // The body, sent once the answer is in, holds a second request: it must
  // never be answered.
  std::string hidden = "GET /api/info?t=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string len = "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", hidden.size());
  struct Case {
    std::string name, head, body;
  } cases[] = {
      {"static route ignores the body", "POST /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + len, hidden},
      {"GET with a body", "GET /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + len, hidden},
      {"refused without the token", "POST /api/ler HTTP/1.1\r\nHost: 127.0.0.1\r\n" + len, hidden},
      {"chunked body ignored", "POST /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       std::string(size) + hidden + "\r\n0\r\n\r\n"},
  };
  for (const auto& k : cases) {
    RawConn c(port);
    ASSERT_TRUE(c.send(k.head));
    std::string raw = c.read(10s, complete);
    ASSERT_TRUE(complete(raw)) << k.name;
    EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos) << k.name;
    c.send(k.body);  // may find the connection closed already
    raw += c.read(10s);
    EXPECT_EQ(answers(raw), 1u) << k.name << ": " << raw.substr(0, 300);
    EXPECT_EQ(raw.find("\"version\""), std::string::npos) << k.name;
    EXPECT_TRUE(c.closed()) << k.name;
  }

  // A body the route reads keeps the connection: the next request is answered.
  RawConn c(port);
  c.send("POST /api/ler?t=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
  std::string raw = c.read(10s, complete);
  EXPECT_EQ(bodyOf(raw), "marca inválida\n");
  c.send(hidden);
  raw = c.read(10s, complete);
  EXPECT_NE(raw.find("\"version\""), std::string::npos) << raw;
  EXPECT_FALSE(c.closed());
}

TEST_F(HttpLimitsTest, ContentLengthThatIsNotOnePlainDecimalIsRefusedBeforeAnyRoute) {
  // What a request that cannot be parsed at all gets.
  const std::string malformed = exchange("NONSENSE\r\n\r\n");
  ASSERT_EQ(statusOf(malformed), 400) << malformed.substr(0, 200);
  const std::string t = server.token();
  const std::vector<std::string> targets = {"POST /api/ler?t=" + t, "GET /api/ler?t=" + t, "POST /Quillmark.html",
                                            "PUT /nada"};
  const std::vector<std::string> refused = {
      "Content-Length: -1\r\n",
      "Content-Length: 99999999999999999999\r\n",
      "Content-Length: 18446744073709551616\r\n",
      "Content-Length: 0x10\r\n",
      "Content-Length: 2\r\nContent-Length: 3\r\n",
  };
  for (const auto& target : targets) {
    for (const auto& lengths : refused) {
      SCOPED_TRACE(target + " / " + lengths);
      std::string raw = exchange(target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengths + "\r\n{}");
      EXPECT_EQ(statusOf(raw), 400) << raw.substr(0, 200);
      EXPECT_EQ(bodyOf(raw), bodyOf(malformed));
      EXPECT_TRUE(closed);
    }
  }
  EXPECT_EQ(handled, 0) << "a handler ran";
  // One given twice alike, or with leading zeros, is a length.
  for (const std::string lengths : {"Content-Length: 2\r\nContent-Length: 2\r\n", "Content-Length: 0002\r\n"}) {
    std::string raw = exchange("POST /api/ler?t=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                               lengths + "\r\n{}");
    EXPECT_EQ(bodyOf(raw), "marca inválida\n") << lengths;
  }
  EXPECT_EQ(handled, 2);
  EXPECT_TRUE(serving());
}

TEST_F(HttpLimitsTest, NoPatternSeesLongRangeOrMultipartInput) {
  std::string t = server.token();
  // A Range value over 2,048 bytes is refused by the library, like any other
  // it cannot parse (a bare 416); a shorter one reaches the static handler,
  // which refuses these numbers of its own accord.
  std::string raw = exchange("GET /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                             std::string(8000, '0') + "-\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 416) << raw.substr(0, 200);
  EXPECT_EQ(bodyOf(raw), "");
  raw = exchange("GET /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::string(2030, '0') +
                 "-\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 416) << raw.substr(0, 200);
  EXPECT_EQ(bodyOf(raw), "intervalo inválido\n");

  // A multipart part header over 2,048 bytes ends the body there: the route
  // reads an empty body, and the rest is never parsed.
  std::string part = "--b\r\nContent-Disposition: form-data; name=\"a\"" + std::string(8000, ' ') + "\r\n\r\n{}\r\n--b--\r\n";
  raw = exchange("POST /api/ler?t=" + t +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                 "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
  EXPECT_EQ(statusOf(raw), 400) << raw.substr(0, 200);
  EXPECT_EQ(bodyOf(raw), "marca inválida\n");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(serving());
}

TEST_F(HttpLimitsTest, ChunkSizeLineIsRefusedBeforeItEnds) {
  RawConn c(port);
  c.send("POST /api/ler?t=" + server.token() +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(64 * 1024, 'x'));
  std::string raw = c.read(10s);
  EXPECT_EQ(statusOf(raw), 400) << raw.substr(0, 200);
  EXPECT_EQ(bodyOf(raw), "marca inválida\n");
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(serving());
}

// While the accept loop is busy, a burst of connections waits in the system's
// queue instead of being dropped into the client's SYN retries.
TEST(HttpListen, ABurstOf200ConnectionsIsQueued) {
  ApiServer s;
  auto port = test::bindAnyPort(s);  // listening, never accepting
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(test::connectedWithin(*port, 200, 3s), 200);
}

// Waits for p with a generous deadline.
template <class Pred>
bool eventually(Pred p, std::chrono::seconds within = 30s) {
  auto end = std::chrono::steady_clock::now() + within;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A server with a small connection cap, an info route and a route that holds
// its request until released (a connection inside a request).
class ConnectionCapTest : public ::testing::Test {
 protected:
  void start(size_t cap) {
    ServerConfig cfg;
    cfg.firstPort = 0;
    cfg.portCount = 0;
    cfg.maxConnections = cap;
    auto bound = server.bind(cfg);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
    server.route("/api/info", [](Call& c) { jsonOut(c.res, Json{{"ok", true}}); });
    server.route("/api/segura", [this](Call& c) {
      std::unique_lock l(mu);
      ++holding;
      cv.notify_all();
      cv.wait(l, [&] { return released; });
      jsonOut(c.res, Json{{"segurou", true}});
    });
    server.serve();
  }
  void TearDown() override {
    release();
    server.stop();
  }
  void release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
  bool holdingIs(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return holding == n; });
  }
  std::string get(const std::string& path) {
    return "GET " + path + "?t=" + server.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  // A new connection, once the server counts it.
  std::unique_ptr<RawConn> connect(size_t countAfter) {
    auto c = std::make_unique<RawConn>(port);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(eventually([&] { return server.connections() == countAfter; }))
        << server.connections() << " connections, " << countAfter << " expected";
    return c;
  }
  // The server ended c without an answer.
  static bool endedSilently(RawConn& c) {
    std::string got = c.read(30s);
    return c.closed() && got.empty();
  }
  // c is still served: a request on it is answered.
  bool served(RawConn& c) {
    if (!c.send(get("/api/info"))) return false;
    return statusOf(c.read(30s, complete)) == 200 && !c.closed();
  }

  ApiServer server;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
};

TEST_F(ConnectionCapTest, PastTheCapTheLongestWaitingGoesAndARequestInProgressNever) {
  start(4);
  auto busy = connect(1);  // inside a request until released
  ASSERT_TRUE(busy->send(get("/api/segura")));
  ASSERT_TRUE(holdingIs(1));
  auto silent = connect(2);  // waits for its first request
  auto halfHead = connect(3);  // still inside an unfinished request head
  ASSERT_TRUE(halfHead->send("GET /api/info HTTP/1.1\r\nHost: 127"));
  auto keptAlive = connect(4);  // answered, waits for its next request
  ASSERT_TRUE(served(*keptAlive));

  // Each newcomer closes the one that has waited longest: the silent one,
  // then the unfinished head (waiting since before the kept-alive one's answer).
  auto fifth = connect(4);
  EXPECT_TRUE(endedSilently(*silent));
  auto sixth = connect(4);
  EXPECT_TRUE(endedSilently(*halfHead));
  // A request moves a connection to the back of the line.
  EXPECT_TRUE(served(*keptAlive));
  auto seventh = connect(4);
  EXPECT_TRUE(endedSilently(*fifth));
  EXPECT_TRUE(served(*sixth));
  EXPECT_TRUE(served(*seventh));
  EXPECT_TRUE(served(*keptAlive));

  // The request held all along was never cut.
  release();
  std::string answer = busy->read(30s, complete);
  EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 200);
  EXPECT_EQ(bodyOf(answer), "{\"segurou\":true}\n");
}

TEST_F(ConnectionCapTest, WhenEveryConnectionIsInsideARequestTheNewcomerIsClosed) {
  start(2);
  std::vector<std::unique_ptr<RawConn>> busy;
  for (size_t i = 1; i <= 2; ++i) {
    busy.push_back(connect(i));
    ASSERT_TRUE(busy.back()->send(get("/api/segura")));
    ASSERT_TRUE(holdingIs(int(i)));
  }
  RawConn late(port);
  ASSERT_TRUE(late.connected());
  late.send(get("/api/info"));
  EXPECT_TRUE(endedSilently(late));
  EXPECT_EQ(server.connections(), 2u);
  release();
  for (auto& c : busy) EXPECT_EQ(statusOf(c->read(30s, complete)), 200);
  // Once they are done and wait for their next request, the one that has
  // waited longest makes room.
  auto next = connect(2);
  EXPECT_TRUE(served(*next));
}

// Idle connections wait for their next request without spinning, and end when
// the server stops.
TEST(IdleConnections, CostNoProcessorTimeAndEndWhenTheServerStops) {
  ApiServer server;
  auto port = test::bindAnyPort(server);
  ASSERT_TRUE(port) << port.error();
  server.route("/api/info", [](Call& c) { jsonOut(c.res, Json{{"ok", true}}); });
  server.serve();
  constexpr int kIdle = 50;
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConn>(*port));
    ASSERT_TRUE(idle.back()->send("GET /api/info?t=" + server.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(statusOf(idle.back()->read(30s, complete)), 200);
  }
  // Their threads now wait for the next request, each looking up once a
  // second: 50 take about 0.5 % of a core natively (ASan) and 2-4 % under
  // Wine, where a look costs about 0.5 ms. A 10 ms poll took 12 % natively
  // and 84 % under Wine. The bounds leave room for a busy machine.
#ifdef _WIN32
  constexpr double kBound = 0.25;
#else
  constexpr double kBound = 0.05;
#endif
  const auto wall = 5s;
  double cpu0 = test::rawsock::cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(wall);
  double cpu = test::rawsock::cpuSeconds() - cpu0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%d idle connections: %.1f ms of processor time in %.1f s (%.2f %% of a core)\n", kIdle, cpu * 1e3,
              secs, 100 * cpu / secs);
  EXPECT_LT(cpu / secs, kBound);

  // Stopping the server ends every waiting connection.
  auto stopAt = std::chrono::steady_clock::now();
  server.stop();
  for (auto& c : idle) {
    c->read(30s);
    EXPECT_TRUE(c->closed());
  }
  std::printf("stop and idle connections closed in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - stopAt)
                                         .count()));
}

}  // namespace
}  // namespace qm
