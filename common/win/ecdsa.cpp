/*
 * Checks an ECDSA P-256 signature over a digest the caller has already computed. The raw
 * coordinates are wrapped in a BCrypt public key blob, imported and used for the check; a wrong
 * size or a failing call gives false, the same answer as a bad signature.
 */
#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "common/ecdsa.h"

namespace qm {

namespace {

struct Algorithm {
  BCRYPT_ALG_HANDLE h = nullptr;
  Algorithm() {
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) h = nullptr;
  }
  ~Algorithm() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
};

struct Key {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~Key() {
    if (h) BCryptDestroyKey(h);
  }
};

PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

}  // namespace

bool ecdsaP256Verify(std::string_view x, std::string_view y, std::string_view digest, std::string_view sig) {
  if (x.size() != 32 || y.size() != 32 || digest.size() != 32 || sig.size() != 64) return false;
  Algorithm alg;
  if (!alg.h) return false;
  // BCRYPT_ECCPUBLIC_BLOB: magic "ECS1", the coordinate size, X, Y.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  // The blob is the header's raw bytes followed by X and Y, so the size check above also keeps it
  // in step with the 32 in the header.
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  blob.append(x);
  blob.append(y);
  // Declared after alg, so it is destroyed first and the key goes before its provider.
  Key key;
  if (BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, bytes(blob), static_cast<ULONG>(blob.size()),
                          0) != 0)
    return false;
  // BCrypt takes r || s as they are.
  return BCryptVerifySignature(key.h, nullptr, bytes(digest), static_cast<ULONG>(digest.size()), bytes(sig),
                               static_cast<ULONG>(sig.size()), 0) == 0;
}

}  // namespace qm
