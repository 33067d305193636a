#pragma once
// Signed manifests and executables: the envelope, the manifest it carries, the
// verification key, and version comparison. Shared by the update window, the
// start-up swap and the repair.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The update verification key: the two coordinates of a P-256 point, 32
// bytes each, big-endian.
struct UpdateKey {
  std::string x, y;
};
// A key from its two coordinates as unpadded base64url text (43 characters
// each, left-padded to 32 bytes).
UpdateKey updateKeyFrom(std::string_view x64, std::string_view y64);
// The key the program was built with.
const UpdateKey& updateKey();

// Unpadded base64url; nullopt on a character outside the alphabet or a
// length that cannot be.
std::optional<std::string> b64urlDecode(std::string_view text);
// The bytes of a non-negative big integer written as base64url, without its
// leading zero bytes (decoding errors give what was decoded: nothing).
std::string b64num(std::string_view text);
// A signature text: blanks around it and "=" at its end tolerated; the 64
// bytes r then s, or nullopt.
std::optional<std::string> signatureBytes(std::string_view text);

// -1, 0 or 1: dotted versions compared part by part, a missing part or one
// that is not a whole number counting 0.
int verCmp(std::string_view a, std::string_view b);

// {"Payload", "Sig"}, keys matched without regard to case.
struct Envelope {
  std::string payload;
  std::string sig;
};
// nullopt when body is not a JSON object with text (or absent) members.
std::optional<Envelope> decodeEnvelope(std::string_view body);

struct ManifestFile {
  std::string p, h;
};
struct Manifest {
  std::string version;
  std::string base;
  std::vector<ManifestFile> files;
  std::string exeP, exeH, exeSig;
  // Lower-case path to lower-case hexadecimal SHA-256: what the manifest lets
  // be written ("quillmark-novo.exe" and its ".sig" included).
  std::map<std::string, std::string> allowed;
};

// The manifest when sig is a valid signature of payload (its text exactly as
// received) and payload decodes to a manifest; nullopt otherwise. The manifest
// is parsed once, from the very text that was verified.
std::optional<Manifest> updateManifestOK(std::string_view payload, std::string_view sig, const UpdateKey& key);

// The same, saying why a manifest was not taken: the signature does not hold,
// or it holds over a payload that does not decode to a manifest.
enum class ManifestFault { signature, unreadable };
std::expected<Manifest, ManifestFault> signedManifest(std::string_view payload, std::string_view sig,
                                                      const UpdateKey& key);

// Whether sig signs the executable's bytes: the signature is over the SHA-256
// of the bytes' SHA-256 written as 64 lower-case hexadecimal digits.
bool exeSignatureOK(std::string_view exe, std::string_view sig, const UpdateKey& key);

// The installed version ("versao-instalada.txt" in dataDir, blanks trimmed);
// the program's own version when the file is missing, unreadable or empty.
std::string installedVersion(const std::string& dataDir);
// Writes version as the installed version (creating dataDir); failures ignored.
void writeInstalledVersion(const std::string& dataDir, const std::string& version);

}  // namespace qm
