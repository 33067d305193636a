// Authenticode through Windows' own trust verdict, on copies of a small
// program signed by tests/server/https_rig.py with osslsigncode and a test
// authority, which this test puts into the current user's root store for its
// run and takes out again.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/fs.h"
#include "common/utf.h"
#include "server/authenticode.h"

namespace qm {
namespace {

class Authenticode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* d = std::getenv("QM_TEST_SIGNED");
    ASSERT_TRUE(d) << "run through tests/server/https_rig.py --sign";
    dir = d;
    auto der = fs::readFile(fs::join(dir, "ca.der"));
    ASSERT_TRUE(der) << der.error();
    root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
                                                 static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &ca));
  }
  static void TearDownTestSuite() {
    if (ca) CertDeleteCertificateFromStore(ca);  // also frees the context
    if (root) CertCloseStore(root, 0);
    ca = nullptr;
    root = nullptr;
  }
  static std::string file(const char* name) { return fs::join(dir, name); }

  static inline std::string dir;
  static inline HCERTSTORE root = nullptr;
  static inline PCCERT_CONTEXT ca = nullptr;
};

const std::vector<std::string> kExpected = {"Fabricante Esperado"};

TEST_F(Authenticode, ThreeAnswers) {
  auto unsignedFile = authenticodeOK(file("unsigned.exe"), kExpected);
  ASSERT_FALSE(unsignedFile);
  EXPECT_EQ(unsignedFile.error(), "assinatura digital inválida (código 0x800b0100)");  // TRUST_E_NOSIGNATURE

  // Signed by another publisher whose issuing authority bears the expected name.
  auto wrong = authenticodeOK(file("wrong.exe"), kExpected);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "assinado por fabricante inesperado");

  auto right = authenticodeOK(file("right.exe"), kExpected);
  EXPECT_TRUE(right) << right.error();
  // Names are compared exactly.
  auto otherCase = authenticodeOK(file("right.exe"), {"fabricante esperado", "Outro"});
  ASSERT_FALSE(otherCase);
  EXPECT_EQ(otherCase.error(), "assinado por fabricante inesperado");
}

TEST_F(Authenticode, SignerIsTheSigningCertificate) {
  for (const char* name : {"right.exe", "wrong.exe"}) {
    auto image = fs::readFile(file(name));
    ASSERT_TRUE(image);
    auto table = peCertTable(*image);
    ASSERT_TRUE(table) << name;
    auto names = signerNames(*table);
    ASSERT_TRUE(names) << names.error();
    std::string who = std::string(name) == "right.exe" ? "Fabricante Esperado" : "Outro Fabricante";
    EXPECT_EQ(*names, (std::vector<std::string>{who, who})) << name;  // organisation, then common name
  }
  auto bare = fs::readFile(file("unsigned.exe"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(peCertTable(*bare));
  EXPECT_EQ(verifyTrust(file("right.exe")), 0u);
}

TEST_F(Authenticode, UnknownAuthorityFailsTrust) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "Wine's WinVerifyTrust accepts a chain whose root is not trusted";
  // Out of the root store for a moment: the same signature no longer counts.
  PCCERT_CONTEXT copy = CertDuplicateCertificateContext(ca);
  ASSERT_TRUE(CertDeleteCertificateFromStore(ca));
  ca = nullptr;
  auto r = authenticodeOK(file("right.exe"), kExpected);
  PCCERT_CONTEXT back = nullptr;
  ASSERT_TRUE(CertAddCertificateContextToStore(root, copy, CERT_STORE_ADD_REPLACE_EXISTING, &back));
  CertFreeCertificateContext(copy);
  ca = back;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("assinatura digital inválida (código 0x")) << r.error();
  EXPECT_TRUE(authenticodeOK(file("right.exe"), kExpected));
}

TEST_F(Authenticode, AlteredFileFailsTrust) {
  auto image = fs::readFile(file("right.exe"));
  ASSERT_TRUE(image);
  std::string altered = *image;
  altered[0x400] = static_cast<char>(altered[0x400] ^ 0xFF);  // inside the first section
  std::string path = fs::join(::testing::TempDir(), "qm-alterado.exe");
  ASSERT_TRUE(fs::writeFile(path, altered));
  auto r = authenticodeOK(path, kExpected);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("assinatura digital inválida (código 0x")) << r.error();
  (void)fs::remove(path);
}

}  // namespace
}  // namespace qm
