#pragma once
// Authenticode: is a downloaded executable signed, validly, by one of the
// publishers we expect? The certificate table is found portably; the trust
// verdict and the signer's names come from Windows (server/win/authenticode.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

// The certificate table of a PE image held in memory (the bytes that the
// security entry of its data directory points to), or nullopt when the image
// has none or any bound does not hold.
std::optional<std::string_view> peCertTable(std::string_view image);

// What the check needs from the platform.
struct TrustOps {
  // WinVerifyTrust's result for the file; 0 means trusted.
  std::function<std::uint32_t(const std::string& path)> verifyTrust;
  // The organisation and common names of the certificate that signed the
  // signature in a certificate table (never an issuer's or a time stamp's).
  std::function<Result<std::vector<std::string>>(std::string_view certTable)> signerNames;
};

// Success when the file carries a valid signature whose signer names one of
// publishers exactly.
Status authenticodeCheck(const std::string& path, const std::vector<std::string>& publishers, const TrustOps& ops);

// WinVerifyTrust's result for the file (0 = trusted; all bits set when
// wintrust.dll cannot be loaded). Windows tree only.
std::uint32_t verifyTrust(const std::string& path);
// The signer's names out of a certificate table. Windows tree only.
Result<std::vector<std::string>> signerNames(std::string_view certTable);

// authenticodeCheck with Windows' own trust verdict and certificate parsing
// (windows tree only).
Status authenticodeOK(const std::string& path, const std::vector<std::string>& publishers);

}  // namespace qm
