// Windows' side of the Authenticode check: WinVerifyTrust, bound at run time
// from System32 with records of our own (mingw's WINTRUST_DATA lacks its last
// field, so its size would be wrong), and the signer's certificate read out of
// the signature with crypt32's signed-message functions.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstddef>
#include <memory>

#include "common/utf.h"
#include "server/authenticode.h"

namespace qm {

namespace {

// WINTRUST_FILE_INFO as Windows declares it (32 bytes on x64).
struct wtFileInfo {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
};

// WINTRUST_DATA as Windows declares it, signature settings included (88 bytes on x64).
struct wtData {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  void* pFile;  // the union: wtFileInfo* for a file
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  void* pSignatureSettings;
};

using wtGUID = GUID;

static_assert(sizeof(wtFileInfo) == 32, "WINTRUST_FILE_INFO is 32 bytes");
static_assert(sizeof(wtData) == 88, "WINTRUST_DATA is 88 bytes");
static_assert(offsetof(wtData, pFile) == 40 && offsetof(wtData, dwProvFlags) == 72, "WINTRUST_DATA layout");

constexpr DWORD kUiNone = 2;
constexpr DWORD kRevokeNone = 0;
constexpr DWORD kChoiceFile = 1;
constexpr DWORD kStateVerify = 1;
constexpr DWORD kStateClose = 2;
constexpr DWORD kRevocationCheckNone = 0x10;

// WINTRUST_ACTION_GENERIC_VERIFY_V2
constexpr wtGUID kGenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, void*);

WinVerifyTrustFn winVerifyTrust() {
  static WinVerifyTrustFn fn = [] {
    HMODULE m = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<WinVerifyTrustFn>(reinterpret_cast<void*>(GetProcAddress(m, "WinVerifyTrust")))
             : nullptr;
  }();
  return fn;
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct MsgCloser {
  void operator()(void* m) const { CryptMsgClose(m); }
};
struct StoreCloser {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
struct CertFreer {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};

std::string nameAttr(const CERT_CONTEXT* cert, const char* oid) {
  wchar_t buf[512];
  DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), buf, 512);
  if (n <= 1) return "";
  return narrow(std::wstring_view(buf, n - 1));
}

}  // namespace

std::uint32_t verifyTrust(const std::string& path) {
  WinVerifyTrustFn fn = winVerifyTrust();
  if (!fn) return 0xFFFFFFFFu;
  std::wstring wpath = wide(path);
  wtFileInfo file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wpath.c_str();
  wtData data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = kUiNone;
  data.fdwRevocationChecks = kRevokeNone;
  data.dwUnionChoice = kChoiceFile;
  data.pFile = &file;
  data.dwStateAction = kStateVerify;
  data.dwProvFlags = kRevocationCheckNone;
  wtGUID action = kGenericVerifyV2;
  LONG rc = fn(nullptr, &action, &data);
  data.dwStateAction = kStateClose;
  fn(nullptr, &action, &data);
  return static_cast<std::uint32_t>(rc);
}

Result<std::vector<std::string>> signerNames(std::string_view certTable) {
  // The table holds WIN_CERTIFICATE records: length, revision, type, then the
  // PKCS #7 signed data. The first record carries the Authenticode signature.
  if (certTable.size() < 8) return fail("arquivo sem assinatura");
  DWORD len = *reinterpret_cast<const DWORD*>(certTable.data());
  if (len < 8 || len > certTable.size()) return fail("arquivo sem assinatura");
  std::string_view pkcs7 = certTable.substr(8, len - 8);

  std::unique_ptr<void, MsgCloser> msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!msg || !CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(pkcs7.data()), static_cast<DWORD>(pkcs7.size()),
                              TRUE))
    return fail("assinatura ilegível");
  DWORD size = 0;
  if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0)
    return fail("assinatura ilegível");
  std::unique_ptr<BYTE[]> info(new BYTE[size]);
  if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.get(), &size))
    return fail("assinatura ilegível");
  std::unique_ptr<void, StoreCloser> store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
  if (!store) return fail("assinatura ilegível");
  // The certificate whose issuer and serial number the signer info names:
  // the one that signed, not its issuers and not a time stamp's.
  std::unique_ptr<const CERT_CONTEXT, CertFreer> cert(
      CertGetSubjectCertificateFromStore(store.get(), kEncoding, reinterpret_cast<CERT_INFO*>(info.get())));
  if (!cert) return fail("certificado do signatário ausente");
  std::vector<std::string> names;
  for (const char* oid : {szOID_ORGANIZATION_NAME, szOID_COMMON_NAME})
    if (std::string n = nameAttr(cert.get(), oid); !n.empty()) names.push_back(n);
  return names;
}

Status authenticodeOK(const std::string& path, const std::vector<std::string>& publishers) {
  return authenticodeCheck(path, publishers, TrustOps{verifyTrust, signerNames});
}

}  // namespace qm
