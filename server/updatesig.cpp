/*
 * Checks signed update material and works out what it permits. Signature text is trimmed, decoded
 * from base64url and tested with P-256 against a SHA-256 digest; a manifest is parsed only once
 * its signature holds. Parsing also builds the map from lower-cased path to hash that the update
 * window looks up. The only lasting state is the key, built once, and the installed version, kept
 * in a small text file.
 */
#include "server/updatesig.h"

#include <cstdint>

#include "common/appstate.h"
#include "common/ecdsa.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/utf.h"

#ifndef QM_UPDATE_KEY_X
#define QM_UPDATE_KEY_X ""
#endif
#ifndef QM_UPDATE_KEY_Y
#define QM_UPDATE_KEY_Y ""
#endif

namespace qm {

namespace {

constexpr const char* kVersionFile = "versao-instalada.txt";

// The URL-safe alphabet: "+" and "/" give -1, and so does "=", which is why fill has to be trimmed
// before decoding.
int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimFill(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  return s;
}

// A text member, "" when absent or null; false for any other type.
bool textMember(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = jsonFind(obj, key);
  // Leaves out as it was, so callers pass a string that is still empty.
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// A whole number of a version part; 0 for anything else, a number too large
// included.
std::int64_t versionPart(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  // An empty part or a lone sign counts 0.
  if (i == s.size()) return 0;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    int d = s[i] - '0';
    // Tested before multiplying, since signed overflow is undefined: v * 10 + d fits exactly when
    // v is at most (INT64_MAX - d) / 10.
    if (v > (INT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Puts back the leading zeros that b64num drops: a 31-byte coordinate gets one zero byte in front.
// More than 32 bytes gives an empty text, not a cut coordinate.
std::string leftPad32(std::string v) {
  if (v.size() > 32) return "";
  return std::string(32 - v.size(), '\0') + v;
}

bool verifyDigest(const UpdateKey& key, std::string_view digest, std::string_view sig) {
  return ecdsaP256Verify(key.x, key.y, digest, sig);
}

// Lenient on absence, strict on type: a missing or null member leaves its field empty, while one
// wrongly typed member rejects the whole manifest.
std::optional<Manifest> parseManifest(std::string_view json) {
  std::optional<Json> doc = jsonParse(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  Manifest m;
  if (!textMember(*doc, "version", m.version) || !textMember(*doc, "base", m.base)) return std::nullopt;
  if (const Json* files = jsonFind(*doc, "files"); files && !files->is_null()) {
    if (!files->is_array()) return std::nullopt;
    for (const Json& f : *files) {
      if (!f.is_object()) return std::nullopt;
      ManifestFile e;
      if (!textMember(f, "p", e.p) || !textMember(f, "h", e.h)) return std::nullopt;
      m.files.push_back(std::move(e));
    }
  }
  if (const Json* exe = jsonFind(*doc, "exe"); exe && !exe->is_null()) {
    if (!exe->is_object()) return std::nullopt;
    if (!textMember(*exe, "p", m.exeP) || !textMember(*exe, "h", m.exeH) || !textMember(*exe, "sig", m.exeSig))
      return std::nullopt;
  }
  // Paths that differ only in case share one entry, and the last one listed wins.
  for (const ManifestFile& f : m.files) m.allowed[asciiLower(f.p)] = asciiLower(f.h);
  // Comes after the file list, so these two entries replace any listed under the same names. The
  // ".sig" hash is computed from the signature text itself, so the file must hold exactly that
  // text.
  if (!m.exeH.empty()) {
    m.allowed["quillmark-novo.exe"] = asciiLower(m.exeH);
    m.allowed["quillmark-novo.exe.sig"] = sha256Hex(m.exeSig);
  }
  return m;
}

}  // namespace

std::optional<std::string> b64urlDecode(std::string_view text) {
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift out at the top harmlessly, as acc is unsigned and at most 6 are still
    // pending. "TW" gives 19 and 22, so acc is 1238; shifted right by 4 that is 77, "M", with 4
    // bits kept for the next character.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string b64num(std::string_view text) {
  std::string v = b64urlDecode(text).value_or("");
  size_t lead = v.find_first_not_of('\0');
  return lead == std::string::npos ? std::string() : v.substr(lead);
}

std::optional<std::string> signatureBytes(std::string_view text) {
  std::optional<std::string> sig = b64urlDecode(trimFill(trimBlanks(text)));
  if (!sig || sig->size() != 64) return std::nullopt;
  return sig;
}

UpdateKey updateKeyFrom(std::string_view x64, std::string_view y64) {
  return UpdateKey{leftPad32(b64num(x64)), leftPad32(b64num(y64))};
}

const UpdateKey& updateKey() {
  // Built on the first call and shared from then on; initialisation of a local static is
  // thread-safe.
  static const UpdateKey key = updateKeyFrom(QM_UPDATE_KEY_X, QM_UPDATE_KEY_Y);
  return key;
}

// Parts compare as numbers, not text: "1.10" is newer than "1.9", and "1.2" equals "1.2.0".
int verCmp(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = splitDots(a), pb = splitDots(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    std::int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
    std::int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<Envelope> decodeEnvelope(std::string_view body) {
  std::optional<Json> doc = jsonParse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  Envelope e;
  if (!textMember(*doc, "Payload", e.payload) || !textMember(*doc, "Sig", e.sig)) return std::nullopt;
  return e;
}

std::expected<Manifest, ManifestFault> signedManifest(std::string_view payload, std::string_view sig,
                                                      const UpdateKey& key) {
  std::optional<std::string> rs = signatureBytes(sig);
  if (!rs) return std::unexpected(ManifestFault::signature);
  // The signature covers the payload text as received, fill characters included.
  if (!verifyDigest(key, sha256(payload), *rs)) return std::unexpected(ManifestFault::signature);
  std::optional<std::string> json = b64urlDecode(trimFill(payload));
  // Text that is not base64url and JSON that is no manifest end in the same fault, since the
  // signature already held.
  std::optional<Manifest> m = json ? parseManifest(*json) : std::nullopt;
  if (!m) return std::unexpected(ManifestFault::unreadable);
  return std::move(*m);
}

std::optional<Manifest> updateManifestOK(std::string_view payload, std::string_view sig, const UpdateKey& key) {
  auto m = signedManifest(payload, sig, key);
  if (!m) return std::nullopt;
  return std::move(*m);
}

bool exeSignatureOK(std::string_view exe, std::string_view sig, const UpdateKey& key) {
  std::optional<std::string> rs = signatureBytes(sig);
  if (!rs) return false;
  return verifyDigest(key, sha256(sha256Hex(exe)), *rs);
}

std::string installedVersion(const std::string& dataDir) {
  // Without a readable version the program's own stands in: a fresh PC must
  // not accept an older signed release than the one it runs.
  auto text = fs::readFile(fs::join(dataDir, kVersionFile));
  if (!text) return kVersion;
  std::string v(trimBlanks(*text));
  // A file of blanks alone counts as empty.
  return v.empty() ? std::string(kVersion) : v;
}

void writeInstalledVersion(const std::string& dataDir, const std::string& version) {
  (void)fs::makeDirs(dataDir);
  (void)fs::writeAtomic(fs::join(dataDir, kVersionFile), version, 0644);
}

}  // namespace qm
