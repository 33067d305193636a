// The fetch proxy against an upstream on 127.0.0.2 (the one loopback address
// the test counts as public) and a resolver of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <string>

#include "server/fetch.h"
#include "server/fetchpolicy.h"
#include "server/server.h"
#include "tests/server/notebookfixture.h"
#include "tests/server/testclient.h"

namespace qm {
namespace {

std::string addr(const char* text) { return parseIP(text).value(); }

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    up.Get("/arquivo.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"relatório 1.pdf\"");
      res.set_content("conteúdo", "application/pdf");
    });
    up.Get("/pasta/sem-tipo.dat", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(4, "", [](size_t off, size_t, httplib::DataSink& s) {
        s.write("abcd" + off, 4 - off);
        return true;
      });
    });
    up.Get("/cabecalhos", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("Accept") + "|" +
                          req.get_header_value("Accept-Language"),
                      "text/plain");
    });
    up.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("x", "text/plain");
    });
    up.Get(R"(/anuncia/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t n = std::stoul(req.matches[1]);
      res.set_content_provider(n, "application/octet-stream", [](size_t off, size_t len, httplib::DataSink& s) {
        std::string chunk(std::min<size_t>(len, 4096), 'z');
        s.write(chunk.data(), chunk.size());
        return true;
      });
    });
    up.Get("/corte", [](const httplib::Request&, httplib::Response& res) {
      // Announces 5000 bytes, sends 1000 and breaks off.
      res.set_content_provider(5000, "application/octet-stream", [](size_t off, size_t, httplib::DataSink& s) {
        if (off >= 1000) return false;
        std::string chunk(1000, 'c');
        return s.write(chunk.data(), chunk.size());
      });
    });
    up.Get("/sem-fim", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& s) {
        std::string chunk(1000, 'y');
        return s.write(chunk.data(), chunk.size());
      });
    });
    up.Get(R"(/vai/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::string to = req.matches[1];
      if (to.starts_with("base/")) to = base() + to.substr(4);
      res.set_redirect(to, 302);
    });
    up.Get(R"(/cadeia/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("fim", "text/plain");
      res.set_redirect(base() + "/cadeia/" + std::to_string(n - 1), 302);
    });
    upPort = up.bind_to_any_port("127.0.0.2");
    ASSERT_GT(upPort, 0);
    upThread = std::thread([this] { up.listen_after_bind(); });

    cfg.testPublic = "127.0.0.2,::1";
    cfg.maxBytes = 10000;
    cfg.resolve = [](const std::string& host) -> Result<std::vector<std::string>> {
      static const std::map<std::string, std::vector<std::string>> names = {
          {"publico.test", {addr("127.0.0.2")}},
          {"privado.test", {addr("10.0.0.1")}},
          {"misto.test", {addr("127.0.0.2"), addr("192.168.0.1")}},
          {"volta.test", {addr("127.0.0.1")}},
          {"mapeado.test", {addr("::ffff:127.0.0.2")}},
          {"seis.test", {addr("::1")}},
          {"vazio.test", {}},
      };
      auto it = names.find(host);
      if (it == names.end()) return fail("endereço não encontrado");
      return it->second;
    };
    auto bound = test::bindAnyPort(server);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
    FetchConfig c = cfg;
    server.route("/api/fetch", [c](Call& call) { handleFetch(call, c); });
    server.serve();
  }
  void TearDown() override {
    server.stop();
    up.stop();
    if (upThread.joinable()) upThread.join();
  }
  std::string base() { return "http://127.0.0.2:" + std::to_string(upPort); }
  std::string named(const std::string& host) { return "http://" + host + ":" + std::to_string(upPort); }
  httplib::Result post(const std::string& url) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(std::chrono::seconds(60));
    return cli.Post("/api/fetch", {{"X-OV-Token", server.token()}}, jsonText(Json{{"url", url}}), "application/json");
  }

  httplib::Server up;
  int upPort = 0;
  std::thread upThread;
  FetchConfig cfg;
  ApiServer server;
  int port = 0;
};

TEST_F(Fetch, PassesTheFileWithItsNameTypeAndFinalAddress) {
  auto r = post(base() + "/vai/base/arquivo.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "conteúdo");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  // Percent-encoded as one path segment, as the page reads it.
  EXPECT_EQ(r->get_header_value("X-Qm-Name"), "relat%C3%B3rio%201.pdf");
  EXPECT_EQ(r->get_header_value("X-Qm-Url"), base() + "/arquivo.bin");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "sandbox");

  // Named after the final address's path, typed octet-stream without a type.
  r = post(named("publico.test") + "/vai/base/pasta/sem-tipo.dat");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "abcd");
  EXPECT_EQ(r->get_header_value("X-Qm-Name"), "sem-tipo.dat");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");

  r = post(base() + "/cabecalhos");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 "
            "Safari/537.36 Quillmark|*/*|pt-BR,pt;q=0.9,en;q=0.8");
}

TEST_F(Fetch, RefusalTable) {
  const std::string lan = "endereço da rede local bloqueado por segurança\n";
  const std::string login =
      "o site pediu login — deixe o arquivo como \"Qualquer pessoa com o link\" e tente de novo\n";
  struct Case {
    std::string url;
    int status;
    std::string body;  // "" when only the start is checked (see prefix)
    std::string prefix;
  } cases[] = {
      {"ftp://exemplo.com/a", 400, "link inválido (precisa começar com https://)\n", ""},
      {"http://127.0.0.1:" + std::to_string(port) + "/api/fetch", 400, lan, ""},
      {"http://localhost/", 400, "endereço local bloqueado por segurança\n", ""},
      {named("privado.test") + "/x", 502, lan, ""},
      {named("misto.test") + "/x", 502, lan, ""},
      {named("volta.test") + "/x", 502, lan, ""},
      {named("mapeado.test") + "/x", 502, lan, ""},
      {base() + "/vai/" + named("privado.test") + "/x", 502, lan, ""},
      {base() + "/vai/" + named("volta.test") + "/api/fetch", 502, lan, ""},
      {named("vazio.test") + "/x", 502, "", "não consegui baixar: GET " + named("vazio.test") + "/x: endereço não encontrado"},
      {base() + "/vai/ftp://exemplo.com/a", 502, "", "não consegui baixar: GET ftp://exemplo.com/a: redirecionamento não permitido"},
      {base() + "/cadeia/9", 502, "", "não consegui baixar: GET " + base() + "/cadeia/0: redirecionamentos demais"},
      {base() + "/status/401", 502, login, ""},
      {base() + "/status/403", 502, login, ""},
      {base() + "/status/404", 502, "o site respondeu 404 (link quebrado ou privado)\n", ""},
      {base() + "/anuncia/10001", 413, "arquivo grande demais (mais de 300 MB)\n", ""},
  };
  for (const Case& c : cases) {
    auto r = post(c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, c.status) << c.url;
    if (!c.body.empty()) EXPECT_EQ(r->body, c.body) << c.url;
    if (!c.prefix.empty()) EXPECT_TRUE(r->body.starts_with(c.prefix)) << c.url << " -> " << r->body;
  }
  // Eight redirects are followed; exactly the limit is passed on.
  auto r = post(base() + "/cadeia/8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "fim");
  r = post(base() + "/anuncia/10000");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 10000u);
}

// An IPv6 upstream on ::1, the IPv6 address the test counts as public: as a
// literal, after a redirect to a literal, and behind a name.
TEST_F(Fetch, ReachesAnIPv6Upstream) {
  httplib::Server up6;
  up6.Get("/pasta/seis.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("por IPv6", "text/plain");
  });
  int port6 = up6.bind_to_any_port("::1");
  if (port6 <= 0) GTEST_SKIP() << "this machine has no ::1";
  std::thread t([&] { up6.listen_after_bind(); });
  const std::string literal = "http://[::1]:" + std::to_string(port6);
  const std::string name = "http://seis.test:" + std::to_string(port6);
  for (const std::string& url :
       {literal + "/pasta/seis.txt", base() + "/vai/" + literal + "/pasta/seis.txt", name + "/pasta/seis.txt"}) {
    auto r = post(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->status, 200) << url << " -> " << r->body;
    EXPECT_EQ(r->body, "por IPv6") << url;
    EXPECT_EQ(r->get_header_value("X-Qm-Name"), "seis.txt") << url;
  }
  auto r = post(base() + "/vai/" + literal + "/pasta/seis.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("X-Qm-Url"), literal + "/pasta/seis.txt");
  up6.stop();
  t.join();
}

TEST_F(Fetch, AnUpstreamBreakAfterTheStatusBreaksThePagesAnswer) {
  httplib::Client cli("127.0.0.1", port);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/fetch";
  req.set_header("X-OV-Token", server.token());
  req.body = jsonText(Json{{"URL", base() + "/corte"}});
  std::string got;
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    got.append(d, n);
    return true;
  };
  EXPECT_FALSE(cli.send(req));
  EXPECT_LT(got.size(), 5000u);
}

TEST_F(Fetch, AnEndlessBodyIsCutAndNeverEndsCleanly) {
  test::LogCapture log;
  httplib::Client cli("127.0.0.1", port);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/fetch";
  req.set_header("X-OV-Token", server.token());
  req.set_header("Content-Type", "application/json");
  req.body = jsonText(Json{{"URL", base() + "/sem-fim"}});
  std::string got;
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    got.append(d, n);
    return true;
  };
  auto r = cli.send(req);
  // Exactly the limit arrives, and the answer stops without its last chunk:
  // the client sees a broken answer, never a clean end.
  EXPECT_FALSE(r);
  EXPECT_EQ(got.size(), 10000u);
  // The line is written before the answer is ended.
  EXPECT_TRUE(log.has("fetch: cortado em 300 MB 127.0.0.2"));
}

}  // namespace
}  // namespace qm
