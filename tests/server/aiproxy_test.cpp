#include "server/aiproxy.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "tests/server/fakeruntime.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(ProxyTarget, PrefixTokenAndQuery) {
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
  std::string method, target, body;
  httplib::Headers headers;
};

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    rt.server().set_tcp_nodelay(true);
    auto keep = [this](const httplib::Request& req) {
      std::lock_guard l(mu);
      seen.push_back({req.method, req.target, req.body, req.headers});
    };
    rt.server().Get(".*", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      if (req.path == "/redirect") return res.set_redirect("http://127.0.0.1:9/elsewhere", 302);
      res.status = 203;
      res.set_header("X-Runtime", "sim");
      res.set_header("Set-Cookie", "a=1");
      res.set_header("Set-Cookie", "b=2");
      res.set_content(R"({"models":[]})", "application/json; charset=utf-8");
    });
    rt.server().Post("/api/chat", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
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
    rt.server().Post("/api/endless", [this, keep](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_chunked_content_provider("application/x-ndjson", [this](size_t, httplib::DataSink& sink) {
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
      released = 100;
    }
    cv.notify_all();
    server.stop();
  }
  std::string tok(const std::string& path) { return path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + server.token(); }

  test::FakeRuntime rt;
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
  int released = 0;
  bool upstreamEnded = false;
};

TEST_F(Proxy, RequestGoesUpWithoutPrefixTokenOriginOrCredentials) {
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
  EXPECT_EQ(s.target, "/api/tags?a=x+y%2Cz&b=1");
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
  c.send(req);
  c.stop();
  std::unique_lock l(mu);
  EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return upstreamEnded; }));
}

TEST_F(Proxy, NoRedirectIsFollowed) {
  auto res = cli->Get(tok("/api/ollama/redirect").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "http://127.0.0.1:9/elsewhere");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Proxy, WithoutTokenRefused) {
  auto res = cli->Get("/api/ollama/api/tags");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Proxy, NothingUpstreamIs502) {
  rt.stop();
  auto res = cli->Get(tok("/api/ollama/api/tags").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(res->body, "o motor de IA não respondeu\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace qm
