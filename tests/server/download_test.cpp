// Downloads against the local HTTPS server of tests/server/https_rig.py,
// which runs this program and tells it where the server and its test
// authority are. Natively the client trusts that authority through its trust
// file; under Wine the same file goes to Schannel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include "common/fs.h"
#include "common/httpclient.h"
#include "common/sha256stream.h"
#include "server/download.h"
#include "tests/server/httpsrig.h"

namespace qm {
namespace {

using test::payload;

// Wine's Schannel does not check a server's chain against the system's store
// by itself (real Windows does); with a trust file libcurl checks it.
bool schannelUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

class Download : public test::HttpsRigTest {
 protected:
  Download() : HttpsRigTest("qm-download") {}

  Result<HttpText> fetch(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return safeHTTP(limit).getText(base + path, 1 << 20);
  }
  std::string target(const std::string& name) {
    std::string p = fs::join(dir, name);
    (void)fs::remove(p);
    return p;
  }
};

TEST_F(Download, EightRedirectsFollowedTheNinthRefused) {
  for (const char* chain : {"/hop/", "/rel/"}) {  // absolute and relative addresses
    auto ok = fetch(chain + std::string("8"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->head.status, 200);
    EXPECT_EQ(ok->body, "chegou");
    EXPECT_EQ(ok->head.url, base + chain + "0");
    auto refused = fetch(chain + std::string("9"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("redirecionamentos demais"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("GET " + base + chain), std::string::npos) << refused.error();
  }
}

TEST_F(Download, RedirectToPlainHttpRefused) {
  for (const char* path : {"/tohttp", "/hop-then-http"}) {
    auto r = fetch(path);
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().find("redirecionamento inseguro recusado"), std::string::npos) << r.error();
  }
  std::string dest = target("inseguro.bin");
  auto d = downloadFile(base + "/tohttp", dest);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("redirecionamento inseguro recusado"), std::string::npos);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Download, NotFoundGivesHttp404AndNoFile) {
  std::string dest = target("ausente.bin");
  int calls = 0;
  auto r = downloadFile(base + "/ausente.bin", dest, [&](double) { ++calls; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404");
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(calls, 0);
}

TEST_F(Download, WholeFileWithRisingProgress) {
  std::string dest = target("arquivo.bin");
  std::vector<double> seen;
  auto r = downloadFile(base + "/file.bin", dest, [&](double f) { seen.push_back(f); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::readFile(dest).value_or(""), payload());
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_GT(seen.front(), 0.0);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  // An existing file is truncated, not appended to.
  ASSERT_TRUE(downloadFile(base + "/file.bin", dest));
  EXPECT_EQ(fs::readFile(dest).value_or("").size(), payload().size());
}

TEST_F(Download, NoLengthDownloadsWholeWithoutProgress) {
  for (const char* path : {"/chunked.bin", "/closed.bin"}) {
    if (schannelUnderWine() && std::string(path) == "/closed.bin") {
      // Wine's Schannel reports the server's close_notify as a receive
      // failure, so a body that the end of the connection ends cannot end.
      continue;
    }
    std::string dest = target("sem-tamanho.bin");
    int calls = 0;
    auto r = downloadFile(base + path, dest, [&](double) { ++calls; });
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ(fs::readFile(dest).value_or(""), payload()) << path;
    EXPECT_EQ(calls, 0) << path;
  }
}

TEST_F(Download, BodyShorterThanAnnouncedIsAnError) {
  std::string dest = target("curto.bin");
  auto r = downloadFile(base + "/short.bin", dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(fs::readFile(dest).value_or("").size(), 1000u);  // the partial file is the caller's to handle
  auto t = fetch("/short.bin");
  ASSERT_FALSE(t);
  // Under Wine, Schannel fails the read at the server's close_notify before
  // the length check can speak; the request fails all the same.
  if (!schannelUnderWine()) {
    EXPECT_NE(r.error().find("resposta incompleta"), std::string::npos) << r.error();
    EXPECT_NE(t.error().find("resposta incompleta"), std::string::npos) << t.error();
  }
}

TEST_F(Download, DeadlineCoversTheBody) {
  auto start = std::chrono::steady_clock::now();
  auto r = fetch("/slow.bin", std::chrono::milliseconds(1500));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("tempo esgotado"), std::string::npos) << r.error();
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_GE(took, std::chrono::milliseconds(1400));
}

TEST_F(Download, UntrustedServerRefused) {
  if (schannelUnderWine()) GTEST_SKIP() << "Wine's Schannel accepts any chain without a trust file";
  setHttpTrustFile("");  // the system's store does not know the test authority
  auto r = fetch("/hop/0");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("falha na conexão segura"), std::string::npos) << r.error();
}

TEST_F(Download, PinnedAddress) {
  std::string port = base.substr(base.rfind(':') + 1);
  HttpOptions o;
  o.timeout = std::chrono::seconds(20);
  o.resolve = {"quillmark.test:" + port + ":127.0.0.1"};
  auto r = HttpClient(o).getText("https://quillmark.test:" + port + "/hop/2", 100);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "chegou");
}

TEST_F(Download, RequestHeaders) {
  HttpOptions o;
  o.headers = {"X-Qm-Teste: fonte-woff2"};
  auto r = HttpClient(o).getText(base + "/echo-header", 100);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "fonte-woff2");
  auto bare = fetch("/echo-header");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->body, "");
}

TEST_F(Download, OfficialChecksum) {
  struct Row {
    std::string url;
    std::string want;  // the digest, or the error
    bool ok;
  } rows[] = {
      {base + "/rel1/pacote.zip", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789", true},
      {base + "/rel1/outro.zip", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {base + "/rel1/curto.zip", std::string(64, '3'), true},
      {base + "/moved/outro.zip", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {base + "/rel1/Pacote.zip", "pacote não está na lista oficial de conferência", false},
      {base + "/rel1/maiusculo.zip", "pacote não está na lista oficial de conferência", false},
      {base + "/rel1/tres", "pacote não está na lista oficial de conferência", false},
      {base + "/big/tarde.zip", "pacote não está na lista oficial de conferência", false},  // past 1 MiB
      {base + "/nada/pacote.zip", "lista de conferência indisponível (HTTP 404)", false},
      {"http://127.0.0.1:9/rel1/pacote.zip", "endereço inválido", false},
      {"HTTPS://127.0.0.1:9/rel1/pacote.zip", "endereço inválido", false},
      {"pacote.zip", "endereço inválido", false},
      // The list beside the address as requested: dot segments and encoded
      // slashes would put it in another folder than the text shows.
      {base + "/nada/../rel1/pacote.zip", "endereço inválido", false},
      {base + "/nada/%2E%2e/rel1/pacote.zip", "endereço inválido", false},
      {base + "/nada%2F..%2Frel1/pacote.zip", "endereço inválido", false},
      {base + "/./rel1/pacote.zip", "endereço inválido", false},
  };
  for (const Row& r : rows) {
    auto got = officialChecksum(r.url);
    if (r.ok) {
      ASSERT_TRUE(got) << r.url << ": " << got.error();
      EXPECT_EQ(*got, r.want) << r.url;
    } else {
      ASSERT_FALSE(got) << r.url;
      EXPECT_EQ(got.error(), r.want) << r.url;
    }
  }
}

TEST_F(Download, Sha256OfFiles) {
  std::string f = target("hash.bin");
  ASSERT_TRUE(fs::writeFile(f, ""));
  EXPECT_EQ(sha256File(f).value_or(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(fs::writeFile(f, "abc"));
  EXPECT_EQ(sha256File(f).value_or(""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one read: the streamed digest equals the one-piece digest.
  std::string big = payload() + payload();
  ASSERT_TRUE(fs::writeFile(f, big));
  Sha256Stream whole;
  whole.update(big);
  EXPECT_EQ(sha256File(f).value_or(""), whole.hexDigest());
  EXPECT_FALSE(sha256File(fs::join(dir, "nao-existe.bin")));
}

}  // namespace
}  // namespace qm
