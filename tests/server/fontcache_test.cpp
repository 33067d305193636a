/*
 * Checks how the Sora style sheet is served: from the cached copy, through a fetch that stores the
 * sheet and its fonts, or as a short fallback when the fetch fails. A fake font host on a loopback
 * port supplies the sheet and the fonts, counts the sheet requests and can be told to misbehave
 * through its fields. The fetching fixture points the server at that host and rewrites the font
 * addresses so that they can be fetched without TLS. Tests change the fake's fields only between
 * requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

using test::NotebookServer;

// A local stand-in for the web-font service: a style sheet whose fonts are
// "https://" addresses on this same server.
class FakeFontHost {
 public:
  FakeFontHost() {
    // The handler reads port and fonts when a request comes in, not when it is registered, so the
    // port assigned further down is the one written into the sheet.
    svr.Get("/css2", [this](const httplib::Request& req, httplib::Response& res) {
      ++cssRequests;
      userAgent = req.get_header_value("User-Agent");
      query = req.get_param_value("family") + "|" + req.get_param_value("display");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets concurrent requests pile up
      std::string css;
      for (int i = 0; i < fonts; ++i)
        css += "@font-face{font-family:'Sora';src:url(https://127.0.0.1:" + std::to_string(port) + "/f" +
               std::to_string(i) + ".woff2) format('woff2');}\n";
      res.set_content(css, "text/css");
    });
    // Font i has 1500 + i bytes of the digit i, so font 1 is 1501 times '1'; the one chosen by
    // shortFont has only 999. The pattern takes a single digit, which limits fonts to 10.
    svr.Get(R"(/f(\d)\.woff2)", [this](const httplib::Request& req, httplib::Response& res) {
      int i = std::stoi(req.matches[1]);
      res.set_content(std::string(i == shortFont ? 999 : 1500 + i, static_cast<char>('0' + i)), "font/woff2");
    });
    // Binding happens before the thread starts, so the port is known by the time the constructor
    // returns. The wait after it makes sure the server is running.
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeFontHost() {
    // Stopping makes the listening call return; without it the join would never end.
    svr.stop();
    thread.join();
  }
  httplib::Server svr;
  int port = 0;
  int fonts = 3;
  // Minus one matches no font index, so all fonts have full size.
  int shortFont = -1;
  std::atomic<int> cssRequests{0};
  std::string userAgent, query;
  std::thread thread;
};

// No TLS in this tree's plain client: the fake's "https://" font addresses
// are fetched over plain HTTP on the same loopback port.
class LoopbackHttpsAsHttp final : public HttpGet {
 public:
  Result<HttpReply> get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& h,
                        std::chrono::milliseconds t) override {
    std::string u = url;
    if (u.starts_with("https://127.0.0.1:")) u = "http://" + u.substr(8);
    return inner->get(u, h, t);
  }
  std::shared_ptr<HttpGet> inner = plainHttpGet();
};

class FontOffline : public NotebookServer {};

TEST_F(FontOffline, CacheServedAsIsOver50BytesElseFallback) {
  test::LogCapture log;
  std::string folder = test::nbPath(root, "app/fonts");
  ASSERT_TRUE(fs::makeDirs(folder));
  // The smallest size that counts as a real cached sheet; 50 bytes, tried below, does not.
  std::string css51(51, 'c');
  put("app/fonts/sora.css", css51);
  auto r = get("/app/fonts/sora.css");  // neither token nor cookie
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, css51);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(log.has("sora:"));

  put("app/fonts/sora.css", std::string(50, 'c'));  // counts as missing: fetched, and offline
  r = get("/App/Fonts/Sora.css");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "/* Sora indisponível agora (sem internet) — usando a fonte reserva */");
  // The text has 69 characters, but í takes two bytes and the dash three, which gives 72.
  EXPECT_EQ(r->body.size(), 72u);
  // The fallback must not be kept by the browser, or it would hide the real sheet once a fetch
  // succeeds.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_TRUE(log.has(" sora: "));
  // The failed fetch neither replaces nor removes the file that was there.
  EXPECT_EQ(file("app/fonts/sora.css"), std::string(50, 'c'));
  EXPECT_FALSE(fs::exists(test::nbPath(root, "app/fonts/sora-0.woff2")));
}

class FontFetch : public NotebookServer {
 protected:
  std::shared_ptr<HttpGet> fontClient() override { return std::make_shared<LoopbackHttpsAsHttp>(); }
  std::string fontHostFor() override { return "http://127.0.0.1:" + std::to_string(host.port); }
  // As a member it is built before SetUp runs, so its port is already set there, and it is
  // destroyed after TearDown.
  FakeFontHost host;
};

TEST_F(FontFetch, ThreeFontsOneFetchForManyRequests) {
  std::vector<std::thread> ts;
  // Sized in advance, so each thread fills its own element and nothing is moved.
  std::vector<std::string> bodies(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", server.port());
      c.set_read_timeout(30, 0);
      auto r = c.Get("/app/fonts/sora.css");
      if (r && r->status == 200) bodies[i] = r->body;
    });
  for (auto& t : ts) t.join();
  // All eight clients were answered from one fetch; the fake's 200 ms pause makes their requests
  // overlap.
  EXPECT_EQ(host.cssRequests.load(), 1);
  EXPECT_EQ(host.query, "Sora:wght@200..700|swap");
  EXPECT_EQ(host.userAgent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 "
            "Safari/537.36 Edg/124.0");
  std::string stored = file("app/fonts/sora.css");
  EXPECT_TRUE(stored.starts_with("/* Sora — SIL Open Font License (Sora-OFL.txt) */\n@font-face")) << stored;
  // The remote addresses are replaced by relative names that point to the font files stored beside
  // the sheet.
  EXPECT_EQ(stored.find("https://"), std::string::npos);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(stored.find("url(sora-" + std::to_string(i) + ".woff2)"), std::string::npos);
    EXPECT_EQ(file("app/fonts/sora-" + std::to_string(i) + ".woff2"),
              std::string(1500 + i, static_cast<char>('0' + i)));
  }
  // A client that failed left its string empty and is caught here.
  for (const auto& b : bodies) EXPECT_EQ(b, stored);
  EXPECT_FALSE(fs::exists(test::nbPath(root, "app/fonts/sora.css.tmp-ov")));
  // From now on the cache answers, with "no-cache", and nothing goes out.
  auto r = get("/app/fonts/sora.css");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(host.cssRequests.load(), 1);
}

TEST_F(FontFetch, ShortFontOrNoFontsFailTheFetch) {
  test::LogCapture log;
  // One font of 999 bytes is enough to fail the whole fetch, and no sheet is stored.
  host.shortFont = 1;
  auto r = get("/app/fonts/sora.css");
  EXPECT_EQ(r->body.size(), 72u);
  EXPECT_TRUE(log.has(" sora: arquivo da fonte falhou"));
  EXPECT_FALSE(fs::exists(test::nbPath(root, "app/fonts/sora.css")));
  host.shortFont = -1;
  host.fonts = 0;
  r = get("/app/fonts/sora.css");
  EXPECT_EQ(r->body.size(), 72u);
  EXPECT_TRUE(log.has(" sora: css sem fontes"));
  host.fonts = 3;
  r = get("/app/fonts/sora.css");  // each failure left nothing behind: this one fetches
  EXPECT_TRUE(r->body.starts_with("/* Sora — SIL"));
  // One request for each of the three calls: a failure is not remembered, so the next call tries
  // again.
  EXPECT_EQ(host.cssRequests.load(), 3);
}

}  // namespace
}  // namespace qm
