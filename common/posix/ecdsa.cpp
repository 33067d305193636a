/*
 * Checks a P-256 signature with OpenSSL from raw parts: the key's two coordinates, a digest
 * computed by the caller, and r and s side by side. The key is imported from its point, the
 * signature is rewritten as DER, and EVP compares it with the digest. A failure at any step
 * answers false, just like a signature that does not match.
 */
#include "common/ecdsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

namespace qm {

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The public key from its uncompressed point 04 || X || Y.
Pkey importKey(std::string_view x, std::string_view y) {
  std::string point = "\x04";
  point.append(x);
  point.append(y);
  char group[] = "prime256v1";
  // The parameters only point at group and point, so both must live until EVP_PKEY_fromdata
  // returns. The size 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return Pkey(key);
}

}  // namespace

bool ecdsaP256Verify(std::string_view x, std::string_view y, std::string_view digest, std::string_view sig) {
  // The fixed 32-byte reads below, the second at offset 32 of sig, rely on these sizes.
  if (x.size() != 32 || y.size() != 32 || digest.size() != 32 || sig.size() != 64) return false;
  Pkey key = importKey(x, y);
  if (!key) return false;

  // OpenSSL takes the signature in its DER form.
  Sig s(ECDSA_SIG_new());
  if (!s) return false;
  BIGNUM* r = BN_bin2bn(bytes(sig), 32, nullptr);
  BIGNUM* sv = BN_bin2bn(bytes(sig) + 32, 32, nullptr);
  // On success the signature object owns r and sv; on failure they are still ours to free, and
  // BN_free accepts null.
  if (!r || !sv || ECDSA_SIG_set0(s.get(), r, sv) != 1) {
    BN_free(r);
    BN_free(sv);
    return false;
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which must go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(s.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(der, [](unsigned char* p) { OPENSSL_free(p); });

  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  // A mismatch gives 0 and an error can give a negative number, so only 1 counts as valid.
  return EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), bytes(digest), digest.size()) == 1;
}

}  // namespace qm
