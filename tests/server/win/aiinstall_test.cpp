// The installer road on Windows' own pieces: the download from the HTTPS rig,
// Authenticode with the publisher "Ollama" (the rig's test authority in the
// current user's root store for the run), the installer started hidden.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fs.h"
#include "common/httpclient.h"
#include "common/random.h"
#include "common/utf.h"
#include "server/aisystem.h"
#include "tests/server/fakeruntime.h"

namespace qm {
namespace {

// The authority certificate is shared by the whole suite, while every test gets its own
// directories, fake runtime and AiDeps. A test sets installerURL last, then builds its AiRuntime
// from d.
class InstallerRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* d = std::getenv("QM_TEST_INSTALLER");
    ASSERT_TRUE(d) << "run through tests/server/https_rig.py --sign-installer";
    auto der = fs::readFile(fs::join(d, "ca.der"));
    ASSERT_TRUE(der) << der.error();
    root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
                                                 static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &ca));
    // The trust file for HTTPS is separate from the root store above: one lets the download
    // connect, the other lets the installer's signature pass.
    setHttpTrustFile(std::getenv("QM_TEST_CA"));
  }
  static void TearDownTestSuite() {
    // Set-up may have stopped at a failed assertion, so both handles can still be null. Deleting
    // the certificate also frees its context, so no further free may follow.
    if (ca) CertDeleteCertificateFromStore(ca);
    if (root) CertCloseStore(root, 0);
    ca = nullptr;
    root = nullptr;
  }
  void SetUp() override {
    // A random directory keeps a log or installer from an earlier test out of this one's checks.
    base = fs::join(::testing::TempDir(), "aiinst-" + randomHex(6));
    local = fs::join(base, "local");
    dataDir = fs::join(local, "Quillmark");
    ASSERT_TRUE(fs::makeDirs(dataDir));
    SetEnvironmentVariableW(L"LOCALAPPDATA", wide(local).c_str());
    SetEnvironmentVariableW(L"QM_FAKE_OLLAMA", wide(fs::join(QM_FAKES_DIR, "fakeollama.exe")).c_str());
    // A null value removes the variable, so the exit code 5 set by InstallerThatFails cannot reach
    // a later test in the same process.
    SetEnvironmentVariableW(L"QM_FAKE_SETUP_EXIT", nullptr);
    d = systemAiDeps(dataDir);
    // With no winget path on offer, the tests go through the download.
    d.wingetExe = [] { return std::string(); };
    d.runtime = rt.url();
    rt.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[]})", "application/json");
    });
    rt.server().Post("/api/pull", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"status\":\"success\"}\n", "application/x-ndjson");
    });
    // "serve" is recorded; the runtime here answers once it was asked for.
    d.start = [this](const std::string& exe, const std::vector<std::string>& args) -> Status {
      // Any argument count but one is recorded as " ?", which can never equal the expected "
      // serve".
      started = exe + (args.size() == 1 ? " " + args[0] : " ?");
      rt.start();
      return {};
    };
  }
  std::string url(const char* path) { return std::string(std::getenv("QM_TEST_HTTPS")) + path; }
  // A log that cannot be read gives an empty string, which the unsigned case takes as the sign
  // that the installer did not run.
  std::string setupLog() {
    auto r = fs::readFile(fs::join(local, "ollamasetup.log"));
    return r ? *r : "";
  }

  static inline HCERTSTORE root = nullptr;
  static inline PCCERT_CONTEXT ca = nullptr;
  std::string base, local, dataDir, started;
  test::FakeRuntime rt{false};
  AiDeps d;
};

TEST_F(InstallerRoad, SignedInstallerRunsHiddenAndTheRuntimeStarts) {
  d.installerURL = url("/download/OllamaSetup.exe");
  AiRuntime ai(d);
  ai.aiInstall("qwen3:4b");
  // Progress is read straight after aiInstall returns, without polling, so the call has to carry
  // the install through to its end.
  aiProgress p = ai.progress();
  EXPECT_TRUE(p.done) << p.error;
  // The whole line is compared, so switch order counts too. A show value of 0 is SW_HIDE.
  EXPECT_EQ(setupLog(), "{\"argv\":[\"/VERYSILENT\",\"/NORESTART\",\"/SUPPRESSMSGBOXES\"],\"show\":0,\"console\":false}\n");
  const std::string exe = fs::join(fs::join(fs::join(local, "Programs"), "Ollama"), "ollama.exe");
  EXPECT_EQ(started, exe + " serve");
  EXPECT_TRUE(fs::exists(fs::join(dataDir, "OllamaSetup.exe")));  // it stays
}

TEST_F(InstallerRoad, UnsignedInstallerIsDeletedAndNeverRun) {
  d.installerURL = url("/unsigned/download/OllamaSetup.exe");
  AiRuntime ai(d);
  ai.aiInstall("qwen3:4b");
  aiProgress p = ai.progress();
  EXPECT_FALSE(p.done);
  // Just the fixed start is compared, because the reason for the refusal follows it.
  EXPECT_TRUE(p.error.starts_with("O instalador baixado não passou na conferência de segurança: ")) << p.error;
  EXPECT_FALSE(fs::exists(fs::join(dataDir, "OllamaSetup.exe")));
  EXPECT_EQ(setupLog(), "");
  EXPECT_EQ(started, "");
}

TEST_F(InstallerRoad, InstallerThatFails) {
  SetEnvironmentVariableW(L"QM_FAKE_SETUP_EXIT", L"5");
  d.installerURL = url("/download/OllamaSetup.exe");
  AiRuntime ai(d);
  ai.aiInstall("qwen3:4b");
  EXPECT_EQ(ai.progress().error, "A instalação do Ollama falhou: código de saída 5");
  EXPECT_EQ(started, "");
}

}  // namespace
}  // namespace qm
