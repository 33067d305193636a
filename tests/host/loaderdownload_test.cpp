// The loader's download against the local HTTPS server of
// tests/server/https_rig.py, which serves gallery packages under
// /nuget/<kind>/. Under Wine with --sign, the signed packages go through
// Windows' own Authenticode check with the rig's test authority.
#include "host/loaderdownload.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include "server/authenticode.h"
#endif

#include "common/fs.h"
#include "common/httpclient.h"
#include "host/webview2_core.h"
#include "tests/server/httpsrig.h"

namespace qm {
namespace {

using test::payload;

class LoaderDownload : public test::HttpsRigTest {
 protected:
  LoaderDownload() : HttpsRigTest("qm-loaderdl") {}
  void SetUp() override {
    HttpsRigTest::SetUp();
    if (HasFatalFailure()) return;
    path = fs::join(dir, "WebView2Loader.dll");
    (void)fs::remove(path);
    (void)fs::remove(path + ".part");
  }
  std::string url(const std::string& kind) { return loaderPackageURL(base + "/nuget/" + kind); }

  std::string path;
  std::vector<std::string> checked;
  LoaderCheck accept = [this](const std::string& p) -> Status {
    checked.push_back(p);
    return {};
  };
};

TEST_F(LoaderDownload, TakesTheFirstLoaderEntryInAnyLetterCase) {
  for (const char* kind : {"ok", "case"}) {
    ASSERT_TRUE(fs::writeFile(path, "old loader"));
    checked.clear();
    Status st = downloadLoader(url(kind), path, accept);
    ASSERT_TRUE(st) << kind << ": " << st.error();
    EXPECT_EQ(checked, std::vector<std::string>{path + ".part"}) << kind;  // checked before it took the place
    auto got = fs::readFile(path);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == payload()) << kind;
    EXPECT_FALSE(fs::exists(path + ".part"));
  }
}

TEST_F(LoaderDownload, ErrorsLeaveNothingBehind) {
  struct Case {
    const char* kind;
    std::string error;  // a prefix of the error
  } cases[] = {
      {"missing", "HTTP 404"},
      {"none", "WebView2Loader.dll não encontrado no pacote"},
      {"damaged", "pacote zip corrompido"},
      {"crc", "pacote zip corrompido (código -105)"},
  };
  for (const Case& c : cases) {
    Status st = downloadLoader(url(c.kind), path, accept);
    ASSERT_FALSE(st) << c.kind;
    EXPECT_TRUE(st.error().starts_with(c.error)) << c.kind << ": " << st.error();
    EXPECT_TRUE(checked.empty()) << c.kind;
    EXPECT_FALSE(fs::exists(path)) << c.kind;
    EXPECT_FALSE(fs::exists(path + ".part")) << c.kind;
  }
  // A redirect that leaves HTTPS is refused by the client's rule; the error comes as it came.
  Status st = downloadLoader(url("tohttp"), path, accept);
  ASSERT_FALSE(st);
  std::string plain = "http://" + base.substr(8) + "/nuget/ok/api/v2/package/Microsoft.Web.WebView2";
  EXPECT_EQ(st.error(), "GET " + plain + ": redirecionamento inseguro recusado");
  EXPECT_FALSE(fs::exists(path));
}

// The package is held in memory whole: one above 64 MiB is refused, whether
// its head says so or its body turns out so; 64 MiB itself is taken.
TEST_F(LoaderDownload, APackageAbove64MiBIsRefused) {
  struct Case {
    const char* kind;
    bool ok;
  } cases[] = {{"limit", true}, {"overlimit", false}, {"overlimitchunked", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    (void)fs::remove(path);
    checked.clear();
    Status st = downloadLoader(url(c.kind), path, accept);
    if (c.ok) {
      ASSERT_TRUE(st) << st.error();
      auto got = fs::readFile(path);
      ASSERT_TRUE(got);
      EXPECT_TRUE(*got == payload());
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), "pacote grande demais");
      EXPECT_TRUE(checked.empty());
      EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path + ".part"));
  }
}

TEST_F(LoaderDownload, ARejectedFileIsDeletedAndNeverTakesThePlace) {
  ASSERT_TRUE(fs::writeFile(path, "old loader"));
  Status st = downloadLoader(url("ok"), path, [&](const std::string& p) -> Status {
    EXPECT_TRUE(fs::exists(p));
    return fail("assinado por fabricante inesperado");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "assinado por fabricante inesperado");
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_EQ(fs::readFile(path).value_or(""), "old loader");
}

#ifdef _WIN32
// Windows' trust verdict on signed packages: the rig's test authority is put
// into the current user's root store for the test and taken out again.
TEST_F(LoaderDownload, AuthenticodeDecidesUnderWindows) {
  std::string signedDir = test::rigEnv("QM_TEST_SIGNED");
  if (signedDir.empty()) GTEST_SKIP() << "the rig runs without --sign";
  auto der = fs::readFile(fs::join(signedDir, "ca.der"));
  ASSERT_TRUE(der);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  ASSERT_TRUE(root);
  PCCERT_CONTEXT ca = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
                                               static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING, &ca));
  LoaderCheck publisher = [](const std::string& p) { return authenticodeOK(p, {"Fabricante Esperado"}); };
  struct Case {
    const char* kind;
    bool ok;
  } cases[] = {{"signed-right", true}, {"signed-wrong", false}, {"signed-none", false}};
  for (const Case& c : cases) {
    (void)fs::remove(path);
    Status st = downloadLoader(url(c.kind), path, publisher);
    EXPECT_EQ(bool(st), c.ok) << c.kind << ": " << (st ? "" : st.error());
    EXPECT_EQ(fs::exists(path), c.ok) << c.kind;
    EXPECT_FALSE(fs::exists(path + ".part")) << c.kind;
  }
  CertDeleteCertificateFromStore(ca);
  CertCloseStore(root, 0);
}
#endif

}  // namespace
}  // namespace qm
