/*
 * Exercises the AI proxy end to end: a page, played by an HTTP client or a bare socket, asks an
 * ApiServer under "/api/ollama/", ollamaProxy passes the request to a fake runtime, and the tests
 * compare what arrived on either side. The Proxy fixture uses an HTTP runtime whose handlers
 * record requests on server threads, so tests share that record through one mutex and condition
 * variable. RawProxy puts the proxy before a runtime that sends scripted bytes, for interim,
 * overlong or early answers. The last tests abandon requests that the runtime never answers and
 * watch connection and thread counts fall back.
 */
#include "server/aiproxy.h"
#include "server/connqueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <optional>
#include <thread>

#include "server/ai.h"
#include "server/sockopts.h"
#include "tests/server/fakeruntime.h"
#include "tests/server/rawconn.h"
#include "tests/server/rawruntime.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(ProxyTarget, PrefixTokenAndQuery) {
  // Each pair is the target as the page sends it and the one the runtime should see. In the
  // fourth, the prefix goes, t=abc goes, and the remaining names are sorted, so b=2&a=1 becomes
  // a=1&b=2. Each t is dropped, not just the first, a bare k becomes "k=", and a query left with
  // no pairs loses its question mark too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/ollama/api/tags?t=abc", "/api/tags"},
      {"/api/ollama/api/tags", "/api/tags"},
      {"/api/ollama/", "/"},
      {"/api/ollama/api/chat?t=abc&b=2&a=1", "/api/chat?a=1&b=2"},
      // The path goes as sent, never decoded and re-encoded.
      {"/api/ollama/api/x%0D%0Ay%3Fz?t=1", "/api/x%0D%0Ay%3Fz"},
      {"/api/ollama/a%2Fb", "/a%2Fb"},
      // Values of one name keep their order; blanks and reserved bytes re-encoded.
      {"/api/ollama/q?z=2&z=1&a=x+y&c=%26%3D", "/q?a=x+y&c=%26%3D&z=2&z=1"},
      {"/api/ollama/q?t=a&t=b&k", "/q?k="},
      // A pair with a broken escape is dropped.
      {"/api/ollama/q?a=%zz&b=1", "/q?b=1"},
      {"/api/ollama/q?&&", "/q"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(proxyTarget(in), want) << in;
}

// What reached the runtime.
struct Seen {
  // The target is the raw request line target, query included, so a test can check encoding and
  // parameter order that a decoded path would hide.
  std::string method, target, body;
  httplib::Headers headers;
};

// Every test gets a fresh runtime, server and client, so nothing recorded carries over between
// tests. Cases looped inside one test share them, and must clear the record themselves under mu.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chat handler writes lines of a few bytes and then pauses. Without this the system could
    // hold a small write back while it waits for an acknowledgement, which would look like
    // buffering in the proxy.
    rt.server().set_tcp_nodelay(true);
    // Handlers copy this lambda because they outlive SetUp. It takes mu but does not notify cv, so
    // a wait on seen would not wake when a request is recorded; tests read seen after the exchange
    // has ended.
    auto keep = [this](const httplib::Request& req) {
      std::lock_guard l(mu);
      seen.push_back({req.method, req.target, req.body, req.headers});
    };
    // Catches each GET path, and HEAD as well, since the library serves HEAD through the GET
    // handlers. The path then picks a redirect, an empty answer, a hop-by-hop answer or the
    // default one.
    rt.server().Get(".*", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      if (req.path == "/redirect") return res.set_redirect("http://127.0.0.1:9/elsewhere", 302);
      if (req.path == "/api/nothing") {
        res.status = 204;
        res.set_header("X-Runtime", "vazio");
        return;
      }
      if (req.path == "/api/hop") {
        // Names listed in the runtime's Connection header are for its hop only.
        res.set_header("Connection", "X-Segredo, keep-alive");
        // Named in the Connection header above, so it must stop at the proxy, while X-Fica is not
        // named and must go through.
        res.set_header("X-Segredo", "1");
        res.set_header("X-Fica", "1");
        res.set_header("Set-Cookie", "sessao=1; Path=/");
        res.set_header("Access-Control-Allow-Origin", "*");
        return res.set_content("ok", "text/plain");
      }
      // An unusual success code: had the proxy made up its own 200 instead of passing the
      // runtime's status on, the tests would notice.
      res.status = 203;
      res.set_header("X-Runtime", "sim");
      // The two calls add two separate header lines instead of replacing one value, which lets a
      // test check that repeated headers survive the proxy.
      res.set_header("Set-Cookie", "a=1");
      res.set_header("Set-Cookie", "b=2");
      res.set_content(R"({"models":[]})", "application/json; charset=utf-8");
    });
    rt.server().Post("/api/chat", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      // The provider runs after the handler has returned, so it captures only the fixture and no
      // local of the handler.
      res.set_chunked_content_provider("application/x-ndjson", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 3; ++i) {
          std::string line = "{\"n\":" + std::to_string(i) + "}\n";
          if (!sink.write(line.data(), line.size())) return false;
          std::unique_lock l(mu);
          cv.wait(l, [&] { return released > i; });
        }
        sink.done();
        return true;
      });
    });
    rt.server().Post("/api/nothing", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.status = 204;
      res.set_header("X-Runtime", "vazio");
    });
    // This handler reads the body piece by piece instead of getting it whole, so a test can see
    // how much has arrived while the page is still sending.
    rt.server().Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
      {
        // The lock sits in its own block because the reader's callback takes mu again for each
        // piece; holding it across the call would deadlock. The framing is noted before any body
        // is read.
        std::lock_guard l(mu);
        upFraming = req.has_header("Transfer-Encoding") ? req.get_header_value("Transfer-Encoding")
                                                         : "length " + req.get_header_value("Content-Length");
      }
      // False when the body ends before its announced length or its last chunk, which is how a
      // test tells a broken upload from a whole one.
      bool complete = reader([this](const char* d, size_t n) {
        std::lock_guard l(mu);
        upBody.append(d, n);
        cv.notify_all();
        return true;
      });
      std::lock_guard l(mu);
      // Set for a cut body too, so a waiting test wakes either way and then looks at upComplete
      // for the outcome.
      upDone = true;
      upComplete = complete;
      cv.notify_all();
      res.set_content(std::to_string(upBody.size()), "text/plain");
    });
    rt.server().Post("/api/endless", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_chunked_content_provider("application/x-ndjson", [this](size_t, httplib::DataSink& sink) {
        // The write keeps succeeding until the proxy drops its connection. The first failure is
        // the only sign that the upstream request was let go, so it is recorded and the provider
        // returns false to stop.
        bool ok = sink.write("{}\n", 3);
        if (ok) std::this_thread::sleep_for(20ms);  // a model producing slowly
        if (!ok) {
          std::lock_guard l(mu);
          upstreamEnded = true;
          cv.notify_all();
        }
        return ok;
      });
    });
    // Binding comes before serving so that the port is known for the client. If it fails, the
    // fatal assertion leaves SetUp and the test body is not run.
    auto port = test::bindAnyPort(server);
    ASSERT_TRUE(port) << port.error();
    server.route("/api/ollama/", ollamaProxy(rt.url()));
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    this->port = *port;
  }
  void TearDown() override {
    {
      std::lock_guard l(mu);
      // Any number above 2 frees a chat stream still waiting between lines. It must come before
      // server.stop(), as a test that failed midway could otherwise leave a request hanging while
      // the server shuts down.
      released = 100;
    }
    cv.notify_all();
    server.stop();
  }
  // Adds the token as one more parameter: "/x" becomes "/x?t=..." and "/x?b=1" becomes
  // "/x?b=1&t=...". The server wants it, and the proxy removes it before the request goes up.
  std::string tok(const std::string& path) { return path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + server.token(); }

  // Declared before the server, so it is destroyed after it and the proxy's target outlives the
  // proxy.
  test::FakeRuntime rt;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
  int port = 0;
  // Guards seen, released, upstreamEnded and the upload fields below, which runtime threads write
  // while the test thread reads or resets them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
  int released = 0;
  bool upstreamEnded = false;
  // What the runtime read of an upload, as it arrived.
  std::string upBody, upFraming;
  // Written together under one lock, so once upDone is seen true, upComplete belongs to the same
  // upload.
  bool upDone = false, upComplete = false;

  template <class Pred>
  bool waitUntil(Pred p, std::chrono::seconds within = 30s) {
    // The condition is evaluated with mu held, so it may read the shared fields directly and must
    // not lock mu itself. It is checked again only on a notification or at the deadline, and the
    // result is its last value.
    std::unique_lock l(mu);
    return cv.wait_for(l, within, p);
  }
};

// Bytes that differ from place to place, so a piece out of order shows.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  // Neighbouring bytes step by 7, giving a, h, o and so on, and the pattern shifts by one more
  // letter at each 4096 bytes. Byte 4096 is therefore v, where the plain step would give u, so
  // blocks swapped or repeated do not go unnoticed.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
  return s;
}

std::string chunk(std::string_view part) {
  char size[32];
  // The size line is hexadecimal, as chunked coding requires: "{}" becomes "2\r\n{}\r\n" and 65536
  // bytes start with "10000". An empty part would yield "0\r\n\r\n", which is the end of the body,
  // so callers pass only parts with bytes in them.
  std::snprintf(size, sizeof size, "%zx\r\n", part.size());
  return size + std::string(part) + "\r\n";
}

TEST_F(Proxy, RequestGoesUpWithoutPrefixTokenOriginOrCredentials) {
  // Everything here but X-Page has to stay behind. X-Hop is an ordinary name that becomes
  // hop-by-hop only because this request's Connection header lists it, and the token appears in
  // the Referer's neighbours as well as in the query.
  httplib::Headers h = {{"Origin", "http://127.0.0.1"}, {"Referer", "http://127.0.0.1/Quillmark.html?t=x"},
                        {"X-OV-Token", server.token()}, {"Cookie", "s=1"},  {"X-Page", "1"},
                        {"Connection", "keep-alive, X-Hop"}, {"X-Hop", "fora"}};
  auto res = cli->Get(tok("/api/ollama/api/tags?b=1&a=x%20y,z").c_str(), h);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 203);
  EXPECT_EQ(res->body, R"({"models":[]})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Runtime"), "sim");
  EXPECT_EQ(res->get_header_value_count("Set-Cookie"), 2u);
  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  EXPECT_EQ(s.method, "GET");
  // The query is decoded, stripped of t, sorted and encoded again: b=1&a=x%20y,z becomes
  // a=x+y%2Cz&b=1, with the space as a plus and the comma escaped.
  EXPECT_EQ(s.target, "/api/tags?a=x+y%2Cz&b=1");
  // The Host must name the runtime's own port, not the one the page connected to.
  EXPECT_EQ(s.headers.find("Host")->second, "127.0.0.1:" + std::to_string(rt.port()));
  for (const char* gone : {"Origin", "Referer", "X-OV-Token", "Cookie", "X-Hop"})
    EXPECT_EQ(s.headers.count(gone), 0u) << gone;
  // The server's own notes on the connection stay behind (the runtime's server adds its own).
  EXPECT_EQ(s.headers.count("REMOTE_PORT"), 1u);
  EXPECT_EQ(s.headers.find("X-Page")->second, "1");
  // Nothing of the token anywhere upstream.
  for (const auto& [k, v] : s.headers) EXPECT_EQ(v.find(server.token()), std::string::npos) << k;
}

TEST_F(Proxy, BodyGoesUpAndLinesComeBackWhileTheStreamIsOpen) {
  httplib::Client c("127.0.0.1", port);
  std::string got;
  std::mutex gm;
  std::condition_variable gcv;
  int status = 0;
  // The request runs on its own thread because send() returns only when the answer is over, while
  // the test has to look at the lines in between. gm guards what both threads touch.
  std::thread t([&] {
    httplib::Request req;
    req.method = "POST";
    req.path = tok("/api/ollama/api/chat");
    req.body = R"({"model":"m","messages":[]})";
    req.set_header("Content-Type", "application/json");
    req.set_header("X-OV-Token", server.token());
    req.response_handler = [&](const httplib::Response& r) {
      std::lock_guard l(gm);
      status = r.status;
      return true;
    };
    req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
      std::lock_guard l(gm);
      got.append(d, n);
      gcv.notify_all();
      return true;
    };
    c.send(req);
  });
  auto waitFor = [&](const std::string& needle) {
    std::unique_lock l(gm);
    return gcv.wait_for(l, 10s, [&] { return got.find(needle) != std::string::npos; });
  };
  // The runtime is still waiting for released to pass 0, so this line can arrive only if the proxy
  // hands pieces on before the upstream answer has ended.
  EXPECT_TRUE(waitFor("{\"n\":0}\n"));
  {
    std::lock_guard l(gm);
    EXPECT_EQ(got, "{\"n\":0}\n");  // the next line is still held upstream
    EXPECT_EQ(status, 200);
  }
  for (int i = 1; i <= 3; ++i) {
    {
      std::lock_guard l(mu);
      released = i;
    }
    cv.notify_all();
    if (i < 3) EXPECT_TRUE(waitFor("{\"n\":" + std::to_string(i) + "}\n"));
  }
  t.join();
  // Read without gm, which is fine only after the join has ended the receiving thread.
  EXPECT_EQ(got, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"model":"m","messages":[]})");
  EXPECT_EQ(seen[0].target, "/api/chat");
}

TEST_F(Proxy, PageHangingUpEndsTheUpstreamRequest) {
  httplib::Client c("127.0.0.1", port);
  httplib::Request req;
  req.method = "POST";
  req.path = tok("/api/ollama/api/endless");
  req.content_receiver = [](const char*, size_t, uint64_t, uint64_t) { return false; };  // leaves after the first piece
  // The refusing receiver makes the client give up after one piece, and stop() closes its socket.
  // The runtime would go on forever, so only the proxy dropping its upstream connection can set
  // upstreamEnded.
  c.send(req);
  c.stop();
  std::unique_lock l(mu);
  EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return upstreamEnded; }));
}

TEST_F(Proxy, RequestBodyGoesUpAsItArrives) {
  const std::string body = patterned(3u << 20);
  // A 64 KiB start out of 3 MiB: enough to see bytes move, with most of the body still unsent.
  const size_t first = 64u << 10;
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    {
      // Both rounds use the same runtime, so the first upload's bytes and flags must be gone
      // before the second begins.
      std::lock_guard l(mu);
      upBody.clear();
      upDone = upComplete = false;
    }
    test::RawConn page(port);
    ASSERT_TRUE(page.connected());
    std::string head = "POST " + tok("/api/ollama/api/upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                       "\r\n";
    // In the chunked round each send is one whole chunk; in the other the bytes go bare, counted
    // by the Content-Length above.
    auto frame = [&](std::string_view part) { return chunked ? chunk(part) : std::string(part); };
    ASSERT_TRUE(page.send(head + frame(std::string_view(body).substr(0, first))));
    // The runtime has the first part while the page still holds the rest.
    EXPECT_TRUE(waitUntil([&] { return upBody.size() >= first; })) << "the body was held back";
    ASSERT_TRUE(page.send(frame(std::string_view(body).substr(first)) + (chunked ? "0\r\n\r\n" : "")));
    // The connection stays open, so the read cannot wait for its end. It stops at the last chunk,
    // since the proxy's answer is chunked even where the runtime gave a length.
    std::string answer = page.read(30s, [](const std::string& a) { return a.ends_with("0\r\n\r\n"); });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
    // The runtime answers with the number of bytes it read, 3145728, which stands on a line of its
    // own as the data of a chunk.
    EXPECT_NE(answer.find("\r\n" + std::to_string(body.size()) + "\r\n"), std::string::npos);
    std::lock_guard l(mu);
    EXPECT_TRUE(upDone && upComplete);
    EXPECT_TRUE(upBody == body) << upBody.size() << " of " << body.size() << " bytes";
    // The framing is kept as well as the bytes: a length goes up as the same length, and a chunked
    // body as chunked.
    EXPECT_EQ(upFraming, chunked ? "chunked" : "length " + std::to_string(body.size()));
  }
}

TEST_F(Proxy, RequestBodyCutShortNeverReachesTheRuntimeWhole) {
  const std::string body = patterned(1u << 20);
  auto page = std::make_unique<test::RawConn>(port);
  // Announces 1048576 bytes and sends 524288, so the body can only end by the page leaving.
  ASSERT_TRUE(page->send("POST " + tok("/api/ollama/api/upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));
  EXPECT_TRUE(waitUntil([&] { return !upBody.empty(); }));
  page.reset();  // the page leaves halfway
  // The runtime's reader returns only when its connection ends or the body is full, so this also
  // shows that the proxy did not leave the upstream request hanging.
  EXPECT_TRUE(waitUntil([&] { return upDone; }));
  std::lock_guard l(mu);
  // If the proxy closed the body neatly, the runtime would take half a request for a whole one.
  EXPECT_FALSE(upComplete) << "the runtime took " << upBody.size() << " bytes for the whole body";
  EXPECT_LE(upBody.size(), body.size() / 2);
}

TEST_F(Proxy, HeadAndNoContentAnswersKeepTheRuntimesHead) {
  // The client library reports no head for these before the exchange ends.
  auto head = cli->Head(tok("/api/ollama/api/tags").c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 203);
  EXPECT_EQ(head->get_header_value("X-Runtime"), "sim");
  EXPECT_EQ(head->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The length of {"models":[]}, which a HEAD answer names although it carries no body.
  EXPECT_EQ(head->get_header_value("Content-Length"), "13");
  EXPECT_EQ(head->get_header_value_count("Set-Cookie"), 2u);
  EXPECT_EQ(head->body, "");
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto res = std::string(method) == "GET" ? cli->Get(tok("/api/ollama/api/nothing").c_str())
                                            : cli->Post(tok("/api/ollama/api/nothing").c_str(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->get_header_value("X-Runtime"), "vazio");
    EXPECT_EQ(res->body, "");
  }
  std::lock_guard l(mu);
  // One HEAD, one GET and one POST, in that order, which is why the last entry is the one with a
  // body.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[2].body, "{}");
}

TEST_F(Proxy, AnswerHeadersTheRuntimeMarksHopByHopStayBehind) {
  auto res = cli->Get(tok("/api/ollama/api/hop").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  EXPECT_FALSE(res->has_header("X-Segredo"));
  EXPECT_EQ(res->get_header_value("X-Fica"), "1");
  // What the runtime may set for the page's origin passes.
  EXPECT_EQ(res->get_header_value("Set-Cookie"), "sessao=1; Path=/");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(Proxy, NoRedirectIsFollowed) {
  auto res = cli->Get(tok("/api/ollama/redirect").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  // The address is passed on untouched for the page to deal with, and the single recorded request
  // shows that the proxy did not go on by itself.
  EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.1:9/elsewhere");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Proxy, WithoutTokenRefused) {
  auto res = cli->Get("/api/ollama/api/tags");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // An empty record matters as much as the 403: the check has to come before anything is sent
  // upstream.
  EXPECT_TRUE(seen.empty());
}

TEST_F(Proxy, NothingUpstreamIs502) {
  // With the runtime stopped, the connection is refused and the proxy has to answer by itself.
  rt.stop();
  auto res = cli->Get(tok("/api/ollama/api/tags").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(res->body, "o motor de IA não respondeu\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
}

// A page's request on a bare connection: what comes back until the server
// closes it.
std::string rawExchange(int port, const std::string& request) {
  // Reads until the server closes or 30 seconds pass, so a request the server can parse should
  // carry "Connection: close"; otherwise the read waits on an idle connection.
  test::RawConn page(port);
  EXPECT_TRUE(page.connected());
  page.send(request);  // the server may close before it has read it all
  return page.read(30s);
}

int statusOf(const std::string& raw) {
  // The code sits at offsets 9 to 11, so "HTTP/1.1 203 ..." gives 203. Anything shorter or
  // different gives 0, which matches no expected status.
  return raw.starts_with("HTTP/1.1 ") && raw.size() >= 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

std::string bodyOf(const std::string& raw) {
  // Splits at the first blank line and leaves chunk framing in place. Without a blank line the
  // result is empty.
  size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? "" : raw.substr(end + 4);
}

TEST_F(Proxy, PageHeadersGoUpAsSentOrNotAtAll) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // Cases with a NUL use the s suffix, because a plain literal would end at the NUL and the test
    // would send a shorter line than it shows.
    std::string line;
    std::optional<std::string> up;  // X-Page's value upstream; none: not sent
  };
  const std::vector<Case> cases = {
      {"a plain value", "X-Page: 1", "1"},
      // Percent signs mean nothing in a header: never decoded into line ends.
      {"an encoded line end and a header", "X-Page: a%0D%0AOrigin: https://evil.test",
       "a%0D%0AOrigin: https://evil.test"},
      {"an encoded blank line and a request", "X-Page: a%0D%0A%0D%0AGET /api/tags HTTP/1.1",
       "a%0D%0A%0D%0AGET /api/tags HTTP/1.1"},
      {"an encoded NUL", "X-Page: a%00b", "a%00b"},
      // Bytes that cannot pass on a header line keep the header back.
      {"a CR in the value", "X-Page: a\rOrigin: https://evil.test", std::nullopt},
      {"a NUL in the value", "X-Page: a\0Origin: https://evil.test"s, std::nullopt},
      {"a NUL in the name", "X-Pa\0ge: 1"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(mu);
      // Without this the count below would include the requests of earlier cases.
      seen.clear();
    }
    std::string raw = rawExchange(port, "GET " + tok("/api/ollama/api/tags") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                            c.line + "\r\nConnection: close\r\n\r\n");
    // A header that cannot pass is left out without failing the request, so all cases expect the
    // runtime's 203.
    EXPECT_EQ(statusOf(raw), 203) << raw.substr(0, 200);
    std::lock_guard l(mu);
    ASSERT_EQ(seen.size(), 1u) << "one request went up as more";
    int pageHeaders = 0;
    for (const auto& [k, v] : seen[0].headers) {
      // Matches on the short prefix so that a name cut at the NUL, "X-Pa", would be counted too,
      // and then fail the comparison with the full name.
      if (k.starts_with("X-Pa")) {
        ++pageHeaders;
        EXPECT_EQ(k, "X-Page");
        if (c.up) {
          EXPECT_EQ(v, *c.up);
        }
      }
    }
    EXPECT_EQ(pageHeaders, c.up ? 1 : 0);
    // Would be 1 if an encoded or bare line end in X-Page had been turned into a real one.
    EXPECT_EQ(seen[0].headers.count("Origin"), 0u);
  }
}

TEST_F(Proxy, PageLengthThatIsNotOnePlainDecimalIsRefusedBeforeTheRuntime) {
  // What the server answers a request it cannot parse at all.
  const std::string malformed = rawExchange(port, "NONSENSE\r\n\r\n");
  // Sets the measure for the cases below: a refused length must get the same status and body as a
  // request the server cannot parse, so the baseline itself is checked first.
  ASSERT_EQ(statusOf(malformed), 400) << malformed.substr(0, 200);
  struct Case {
    const char* name;
    std::string lengths;  // the Content-Length lines
    bool refused;
  };
  const std::vector<Case> cases = {
      {"-1", "Content-Length: -1\r\n", true},
      {"past 64 bits", "Content-Length: 99999999999999999999\r\n", true},
      {"hexadecimal", "Content-Length: 0x10\r\n", true},
      {"a sign", "Content-Length: +2\r\n", true},
      {"two numbers", "Content-Length: 2 2\r\n", true},
      {"a list", "Content-Length: 2, 2\r\n", true},
      {"two that differ", "Content-Length: 2\r\nContent-Length: 3\r\n", true},
      {"two that differ, other case", "Content-Length: 2\r\ncontent-length: 20\r\n", true},
      {"the same twice", "Content-Length: 2\r\nContent-Length: 2\r\n", false},
      {"leading zeros", "Content-Length: 0002\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(mu);
      upBody.clear();
      upDone = false;
    }
    // The body is two bytes in each case, so a length that is read as 2 fits it and the upload can
    // complete.
    std::string raw = rawExchange(port, "POST " + tok("/api/ollama/api/upload") +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.lengths +
                                            "\r\n{}");
    if (c.refused) {
      EXPECT_EQ(statusOf(raw), 400) << raw.substr(0, 200);
      EXPECT_EQ(bodyOf(raw), bodyOf(malformed));
      std::lock_guard l(mu);
      EXPECT_FALSE(upDone) << "the runtime was asked";
    } else {
      EXPECT_EQ(statusOf(raw), 200) << raw.substr(0, 200);
      std::lock_guard l(mu);
      EXPECT_TRUE(upDone && upComplete);
      EXPECT_EQ(upBody, "{}");
      // The length goes up as a plain number: 0002 arrives as 2.
      EXPECT_EQ(upFraming, "length 2");
    }
  }
}

// The proxy in front of a program that speaks raw bytes on the runtime's port.
class RawProxy {
 public:
  // A constructor cannot use the fatal assertions, so a failed bind is reported with EXPECT and
  // leaves port at 0.
  explicit RawProxy(test::RawRuntime::Script script) : rt(std::move(script)) {
    auto p = test::bindAnyPort(server);
    EXPECT_TRUE(p) << p.error();
    port = p ? *p : 0;
    server.route("/api/ollama/", ollamaProxy(rt.url()));
    AiDeps d;
    d.runtime = rt.url();
    d.ollamaExe = [] { return std::string(); };
    // Both routes hold a share of this object, so it lives on after the constructor returns, for
    // as long as the server keeps its handlers.
    auto ai = std::make_shared<AiRuntime>(d);
    server.route("/api/ai/status", [ai](Call& c) { handleAiStatus(c, *ai); });
    server.route("/api/ai/progress", [ai](Call& c) { handleAiProgress(c, *ai); });
    server.serve();
  }
  // Stops the server before any member is destroyed, so no request is still using the runtime when
  // that goes.
  ~RawProxy() { server.stop(); }
  // Always adds "?", so the path given must not have a query yet.
  std::string tok(const std::string& path) { return path + "?t=" + server.token(); }

  test::RawRuntime rt;
  ApiServer server;
  int port = 0;
};

TEST(ProxyInterim, OnlyAFinalAnswerReachesThePage) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // Set in the two cases that never give a final answer, where the 502 follows from the
    // connection ending.
    bool closeAfter;
    int status;
    std::string body;
  };
  const std::string noAnswer = "o motor de IA não respondeu\n";
  const std::vector<Case> cases = {
      {"103 with headers, then 200", {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n", ok}, false,
       200, "ok"},
      {"100 with a header, then 201",
       {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"},
       false, 201, "ok"},
      {"102 and 103, then 200", {"HTTP/1.1 102 Processing\r\n\r\n", "HTTP/1.1 103 Early Hints\r\n\r\n", ok}, false,
       200, "ok"},
      {"102, then the connection ends", {"HTTP/1.1 102 Processing\r\n\r\n"}, true, 502, noAnswer},
      {"101 to another protocol", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n"},
       true, 502, noAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawProxy p({c.pieces, 100ms, c.closeAfter});
    httplib::Client page("127.0.0.1", p.port);
    page.set_read_timeout(60);
    auto res = page.Get(p.tok("/api/ollama/api/tags").c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    // Link and X-Interim appear only in interim answers, so finding one here would mean their
    // headers had been merged into the final one.
    EXPECT_FALSE(res->has_header("Link"));
    EXPECT_FALSE(res->has_header("X-Interim"));
  }
}

TEST(ProxyRawRuntime, AnswersTheClientMustBoundEndAtOnceOrClean) {
  using namespace std::string_literals;
  const std::string noAnswer = "o motor de IA não respondeu\n";
  const std::string mib(1u << 20, 'x');
  // Starts with the last header and ends with the body, so a case can put any status line and
  // headers in front of it.
  const std::string ok = "Content-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::string answer;  // sent whole; the runtime then holds the connection
    int status;
    std::string body;
    // False only for the two answers whose line is too long to read. A 304, or an answer that
    // loses a header on the way, still counts as running.
    bool running;  // what "/api/ai/status" makes of it
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<std::string> dropped;
  };
  // In the 8 KiB case "HTTP/1.1 200 " takes 13 bytes and the line end 2, hence the 15: the whole
  // line is exactly 8192 bytes, the longest that still passes.
  const std::vector<Case> cases = {
      // Lines past 8 KiB fail the request as read: no pattern, no stack.
      {"a 1 MiB status line", "HTTP/1.1 200 " + mib + "\r\n" + ok, 502, noAnswer, false, {}, {}},
      {"a 1 MiB header line", "HTTP/1.1 200 OK\r\nX-Longo: " + mib + "\r\n" + ok, 502, noAnswer, false, {}, {}},
      {"a status line of 8 KiB", "HTTP/1.1 200 " + std::string(8192 - 15, 'x') + "\r\n" + ok, 200, "ok", true, {}, {}},
      // A 304 has no body, whatever length it names.
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 10\r\n\r\n", 304, "", true,
       {{"ETag", "\"v1\""}, {"Content-Length", "10"}}, {}},
      {"304 without a length", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n", 304, "", true,
       {{"ETag", "\"v1\""}}, {}},
      // Headers come down as sent, or not at all.
      {"an encoded line end", "HTTP/1.1 200 OK\r\nX-Pct: a%0D%0ASet-Cookie: s=1\r\n" + ok, 200, "ok", true,
       {{"X-Pct", "a%0D%0ASet-Cookie: s=1"}}, {"Set-Cookie"}},
      {"a CR in a value", "HTTP/1.1 200 OK\r\nX-Cr: a\rSet-Cookie: s=1\r\nX-Fica: 1\r\n" + ok, 200, "ok", true,
       {{"X-Fica", "1"}}, {"X-Cr", "Set-Cookie"}},
      {"a NUL in a value", "HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\nX-Fica: 1\r\n"s + ok, 200, "ok", true, {{"X-Fica", "1"}},
       {"X-Nul"}},
      {"a NUL in a name", "HTTP/1.1 200 OK\r\nX-Nul\0: 1\r\nX-Fica: 1\r\n"s + ok, 200, "ok", true, {{"X-Fica", "1"}},
       {"X-Nul"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawProxy p({{c.answer}, 0ms, false});
    httplib::Client page("127.0.0.1", p.port);
    page.set_read_timeout(30);
    auto res = page.Get(p.tok("/api/ollama/api/tags").c_str());
    // Reports the client's error and goes on with the next case, where a fatal assertion would end
    // the test and hide the remaining results.
    if (!res) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
      continue;
    }
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    for (const auto& [k, v] : c.kept) EXPECT_EQ(res->get_header_value(k), v) << k;
    for (const auto& k : c.dropped) EXPECT_FALSE(res->has_header(k)) << k;
    // The status route's AiRuntime was given the same runtime URL, so this shows how a second
    // reader of the scripted answer copes with it.
    auto status = page.Get(p.tok("/api/ai/status").c_str());
    ASSERT_TRUE(status);
    auto j = jsonParse(status->body);
    ASSERT_TRUE(j) << status->body;
    EXPECT_EQ((*j)["running"], c.running);
    // The server goes on serving.
    auto progress = page.Get(p.tok("/api/ai/progress").c_str());
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status, 200);
  }
}

TEST(ProxyRawRuntime, ARefusalBeforeTheWholeBodyReachesThePage) {
  const std::string refusal = "{\"error\":\"grande demais\"}";
  struct Case {
    const char* name;
    int status;
    size_t bodySize;
    bool chunked;
  };
  // The runtime answers once it has the head and closes, leaving the rest
  // of the body unread.
  const std::vector<Case> cases = {
      {"413, 8 MiB with a length", 413, 8u << 20, false},
      {"413, 8 MiB chunked", 413, 8u << 20, true},
      {"400, a body it has whole", 400, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is computed from the refusal, so the page can tell a complete answer from one cut
    // off when the runtime closes.
    std::string answer = "HTTP/1.1 " + std::to_string(c.status) +
                         " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(refusal.size()) + "\r\n\r\n" + refusal;
    RawProxy p({{answer}, 0ms, true});
    // At 8 MiB the body is far from sent when the answer comes, so the proxy has to pass the
    // refusal on although its own upstream writes fail. The two-byte case has no such rest.
    std::string body = patterned(c.bodySize);
    std::string request = "POST " + p.tok("/api/ollama/api/chat") +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          (c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" + chunk(body) + "0\r\n\r\n"
                                     : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string raw = rawExchange(p.port, request);
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 200);
    EXPECT_NE(raw.find("Content-Type: application/json\r\n"), std::string::npos);
    // Searches the raw bytes instead of comparing bodies, so it holds whether or not the proxy
    // frames the answer in chunks.
    EXPECT_NE(raw.find(refusal), std::string::npos) << raw.substr(0, 300);
  }
}

// Waits for p with a generous deadline; how long it took.
template <class Pred>
std::optional<std::chrono::milliseconds> waitFor(Pred p, std::chrono::seconds within = 30s) {
  // Polls because thread and connection counts give no signal when they change. The condition is
  // tried at least once, and a result of 0 ms still counts as success, since only an empty
  // optional means the deadline passed.
  auto t0 = std::chrono::steady_clock::now();
  while (!p()) {
    if (std::chrono::steady_clock::now() - t0 > within) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(ProxyPageLeaves, BeforeTheRuntimesHeadLetsTheUpstreamGo) {
  // A runtime that takes the request and never answers (a model loading), and
  // a port whose program never takes the connection in (the system's backlog
  // does): nothing but the proxy itself can end these requests.
  test::RawRuntime quiet({{}, 0ms, false});
  // Bound but never run, so connections to its port are not accepted.
  HttpServer unaccepting;
  int unacceptingPort = unaccepting.bind_to_any_port("127.0.0.1");
  ASSERT_GT(unacceptingPort, 0);
  struct Case {
    const char* name;
    std::string runtime;
    // Only the quiet runtime can count its connections. For the other port the process's thread
    // count is the only thing to watch.
    bool countsConnections;
  };
  const std::vector<Case> cases = {
      {"a runtime that never answers", quiet.url(), true},
      {"a port that never takes the connection in", "http://127.0.0.1:" + std::to_string(unacceptingPort), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiServer server;
    auto port = test::bindAnyPort(server);
    ASSERT_TRUE(port) << port.error();
    server.route("/api/ollama/", ollamaProxy(c.runtime));
    server.serve();
    // Opens n pages, POST for even i and GET for odd, so ten pages are five of each. Each
    // connection stays open as long as the returned vector holds it.
    auto pages = [&](int n) {
      std::vector<std::unique_ptr<test::RawConn>> out;
      for (int i = 0; i < n; ++i) {
        auto conn = std::make_unique<test::RawConn>(*port);
        // GETs, and POSTs whose whole body is already up.
        std::string t = "?t=" + server.token();
        std::string req = i % 2 ? "GET /api/ollama/api/tags" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                : "POST /api/ollama/api/chat" + t +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
        EXPECT_TRUE(conn->send(req));
        out.push_back(std::move(conn));
      }
      return out;
    };
    // Twice: the first round lets the platform start whatever threads it keeps.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // Taken anew in each round, so the second round's baseline already includes the threads that
      // the server keeps after the first.
      int threadsBefore = test::processThreads();
      int acceptedBefore = quiet.accepted();
      auto open = pages(10);
      // Every request waits upstream: on its connection's thread and a thread
      // of its own. Threads counted before may take some: the spare
      // connection threads, and one more that the first round's end allows.
      ASSERT_TRUE(waitFor([&] {
        // Ten requests need 20 threads, less those that were idle and already counted. If kSpare
        // were 4, the count would have to rise by at least 15. Without this wait the pages might
        // leave before their requests were upstream, and the test would prove nothing.
        return c.countsConnections ? quiet.accepted() == acceptedBefore + 10 && quiet.open() == 10
                                   : test::processThreads() >= threadsBefore + 20 - (ConnectionQueue::kSpare + 1);
      })) << "accepted " << quiet.accepted() - acceptedBefore << ", open " << quiet.open() << ", threads "
          << test::processThreads() << " (" << threadsBefore << " before)";
      open.clear();  // every page leaves before the head
      auto left = std::chrono::steady_clock::now();
      auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left);
      };
      if (c.countsConnections) {
        // The quiet runtime never closes on its own in this script, so its open count can reach 0
        // only through the proxy closing its side.
        auto connsBack = waitFor([&] { return quiet.open() == 0; });
        ASSERT_TRUE(connsBack) << quiet.open() << " upstream connections still open";
        std::printf("upstream connections closed after %lld ms\n", static_cast<long long>(since().count()));
      }
      if (round == 0) {
        // The stuck connects must be over before the measured round; the
        // server may keep its idle connection threads (and their starter).
        if (!c.countsConnections) {
          ASSERT_TRUE(waitFor([&] {
            return test::processThreads() <= threadsBefore + ConnectionQueue::kSpare + 1;
          })) << test::processThreads() << " threads, " << threadsBefore << " before";
        }
        continue;
      }
      // The measured round has no allowance: a single thread left waiting on an abandoned request
      // keeps the count above the baseline until the deadline.
      auto threadsBack = waitFor([&] { return test::processThreads() <= threadsBefore; });
      EXPECT_TRUE(threadsBack) << test::processThreads() << " threads, " << threadsBefore << " before";
      if (threadsBack) std::printf("threads back after %lld ms\n", static_cast<long long>(since().count()));
    }
    server.stop();
  }
}

TEST(ProxyPageLeaves, MidBodyToARuntimeThatReadsNoBodyLetsTheUpstreamGo) {
  // The runtime takes each request's head and never reads on: what the page
  // sends of its body fills the upstream connection, the rest waits in the
  // proxy, and the page leaves before it has sent the whole. (The proxy holds
  // 4 MiB; a page whose unsent part is still queued past that is not seen
  // leaving until the runtime reads.)
  test::RawRuntime deaf({{}, 0ms, false, false});
  ApiServer server;
  auto port = test::bindAnyPort(server);
  ASSERT_TRUE(port) << port.error();
  server.route("/api/ollama/", ollamaProxy(deaf.url()));
  server.serve();
  // 5 MiB is more than the 4 MiB the proxy holds, yet far below the 64 MiB announced in the head,
  // so the request is never complete and the proxy is still expecting body when the page goes.
  const std::string sent = patterned(5u << 20);
  const std::string head = "POST /api/ollama/api/chat?t=" + server.token() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(64u << 20) + "\r\n\r\n";
  // Twice: the first round lets the platform start whatever threads it keeps.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int threadsBefore = test::processThreads();
    int acceptedBefore = deaf.accepted();
    std::vector<std::unique_ptr<test::RawConn>> pages;
    for (int i = 0; i < 10; ++i) {
      pages.push_back(std::make_unique<test::RawConn>(*port));
      // Names the page that failed, as the ten sends are otherwise alike.
      ASSERT_TRUE(pages.back()->send(head + sent)) << i;
    }
    // Makes sure each request has its upstream connection before the pages go, so that leaving
    // really interrupts an upload in progress.
    ASSERT_TRUE(waitFor([&] { return deaf.accepted() == acceptedBefore + 10; })) << deaf.accepted() - acceptedBefore;
    pages.clear();  // every page leaves mid-body
    auto left = std::chrono::steady_clock::now();
    // Only threads are watched here. They can end only if the proxy gives up both the upload stuck
    // on the runtime and the wait for its answer.
    auto threadsBack = waitFor([&] { return test::processThreads() <= threadsBefore; });
    EXPECT_TRUE(threadsBack) << test::processThreads() << " threads, " << threadsBefore << " before";
    if (threadsBack && round == 1)
      std::printf("threads back after %lld ms\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - left)
                                             .count()));
  }
  server.stop();
}

}  // namespace
}  // namespace qm

