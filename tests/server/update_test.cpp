// Signed manifests, the update window and its route, and the start-up swap.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/sha256.h"
#include "server/sandbox.h"
#include "server/update.h"
#include "server/updatesig.h"
#include "server/updatewindow.h"
#include "tests/server/notebookfixture.h"
#include "tests/server/updatevectors.h"

namespace qm {
namespace {

namespace tv = testvec;

// The public key for the accepting cases, rebuilt from two base64url coordinates on each call.
// Swapping the two, as the bad input test does, gives a key that refuses the same signatures.
UpdateKey testKey() { return updateKeyFrom(tv::kKeyX, tv::kKeyY); }

// Encodes without fill, so b64urlDecode can read the result back. Three bytes become four
// characters of six bits each: "foo" is 0x666f6f, which splits into 25, 38, 61, 47 and gives
// "Zm9v".
std::string b64url(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 3 would wrap to a huge unsigned number for input
  // shorter than three bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would extend its sign into the
    // high bits, and v >> 18 would index far outside the 64-character table.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  // One byte left fills two characters, the low four bits of the second being zero: "\x01" becomes
  // 0x010000, indexes 0 and 16, so "AQ".
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63]};
  } else if (bytes.size() - i == 2) {
    // Two bytes left fill three characters, with two zero bits at the end: "fo" gives 25, 38, 60,
    // so "Zm8".
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63]};
  }
  return out;
}

// Flips the lowest bit of one byte of the decoded signature and encodes it again, so the result
// keeps its length and alphabet and can only fail on its value. The signature must decode, and
// flipByte must be below 64: 0 to 31 fall in r, 32 to 63 in s.
std::string sigWith(std::string_view sig, size_t flipByte) {
  std::string raw = *b64urlDecode(sig);
  raw[flipByte] ^= 0x01;
  return b64url(raw);
}

// Program bytes that come out the same on every run: byte 0 is 3, byte 1 is 10, byte 36 is 255 %
// 251 = 4. tv::kExeSig and a hash in the signed manifest match pattern(1 << 20), so changing the
// formula means making those vectors again.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

TEST(Base64Url, DecodesTheUnpaddedAlphabetOnly) {
  EXPECT_EQ(b64urlDecode("").value(), "");
  EXPECT_EQ(b64urlDecode("Zm9v").value(), "foo");
  EXPECT_EQ(b64urlDecode("Zm8").value(), "fo");
  // Covers both characters that differ from the standard alphabet: 63, 62 and 60 join to the bits
  // of 0xff 0xef, with two zero bits left over.
  EXPECT_EQ(b64urlDecode("_-8").value(), "\xff\xef");
  EXPECT_FALSE(b64urlDecode("Zm8="));   // fill is removed by the callers, never here
  EXPECT_FALSE(b64urlDecode("Zm+v"));   // the standard alphabet's characters
  EXPECT_FALSE(b64urlDecode("Zm9v Zm9v"));
  EXPECT_FALSE(b64urlDecode("Zm9vZ"));  // a length no encoding has
}

TEST(Base64Url, NumbersArePaddedTo32Bytes) {
  // "AQ" is the single byte 01 and "AAAB" is 00 00 01. Both stand for the number 1, so both
  // coordinates must end up as the same 32 bytes.
  UpdateKey k = updateKeyFrom("AQ", "AAAB");
  EXPECT_EQ(k.x, std::string(31, '\0') + "\x01");
  EXPECT_EQ(k.y, std::string(31, '\0') + "\x01");
  // Text that does not decode yields an empty number, not an error, so an unusable coordinate
  // shows up as an empty string.
  EXPECT_EQ(b64num("not base64!"), "");
  EXPECT_EQ(updateKeyFrom(b64url(std::string(33, '\x01')), "AQ").x, "");  // too large: no key
}

// Parts compare as numbers, which puts 2.10 above 2.9 where a text comparison would not. Missing
// parts and parts that are not numbers count as 0, so "2.x" equals "2.0" and an empty version
// equals "0".
TEST(VerCmp, Table) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"2.3", "2.3.0", 0},   {"2.3.0", "2.3", 0}, {"2.10", "2.9", 1}, {"2.9", "2.10", -1},
      {"2.x", "2.0", 0},     {"2.2.9", "2.3.0", -1}, {"", "0", 0},    {"", "2.3.0", -1},
      {"2.123456789012345678901234567890", "2.0", 0},  // a part too large counts 0
      {"3", "2.99.99", 1},   {"2.3.0.1", "2.3", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(verCmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Envelope, KeysWithoutRegardToCase) {
  auto e = decodeEnvelope(R"({"payload":"abc","SIG":"def"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, "abc");
  EXPECT_EQ(e->sig, "def");
  EXPECT_FALSE(decodeEnvelope("[1]"));
  // A member of the wrong type makes the whole envelope fail; the number is not turned into text.
  EXPECT_FALSE(decodeEnvelope(R"({"Payload":5})"));
  EXPECT_FALSE(decodeEnvelope("not json"));
}

TEST(Manifest, AcceptsTheSignedPayloadAndBuildsTheAllowList) {
  auto m = updateManifestOK(tv::kPayload, tv::kSig, testKey());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "2.4.0");
  EXPECT_EQ(m->base, "https://exemplo.test/r/");
  ASSERT_EQ(m->files.size(), 4u);
  // The program's path keeps its capitals here, while the keys of the allow list are lower-cased.
  EXPECT_EQ(m->exeP, "Quillmark.exe");
  // "App/Main.js" with its hash in capitals: lower-cased both.
  EXPECT_EQ(m->allowed.at("app/main.js"), sha256Hex("console.log(1)\n"));
  EXPECT_EQ(m->allowed.at("quillmark-novo.exe"), sha256Hex(pattern(1 << 20)));
  // The listed hash covers the signature file's base64url text, not the 64 bytes it decodes to.
  EXPECT_EQ(m->allowed.at("quillmark-novo.exe.sig"), sha256Hex(tv::kExeSig));
  // Blanks and fill around the signature are tolerated.
  EXPECT_TRUE(updateManifestOK(tv::kPayload, std::string(" \t") + tv::kSig + "==\n", testKey()));
}

// The signature covers the payload's text exactly as sent. That is why "==" after the payload
// fails although the same fill after a signature is accepted, and why signing the decoded manifest
// fails too.
TEST(Manifest, BadInputTable) {
  std::string rawSig = *b64urlDecode(tv::kSig);
  // Puts the largest 32-byte value in r and keeps the genuine s, so r alone is out of range.
  std::string allOnes = b64url(std::string(32, '\xff') + rawSig.substr(32));
  struct Case {
    std::string name, payload, sig;
  } cases[] = {
      {"63 bytes", tv::kPayload, b64url(rawSig.substr(0, 63))},
      {"65 bytes", tv::kPayload, b64url(rawSig + "x")},
      {"non-base64url character", tv::kPayload, std::string(tv::kSig).replace(10, 1, "+")},
      {"r zero", tv::kPayload, tv::kSigR0},
      {"s zero", tv::kPayload, tv::kSigS0},
      {"r = n", tv::kPayload, tv::kSigRN},
      {"s = n", tv::kPayload, tv::kSigSN},
      {"r all ones", tv::kPayload, allOnes},
      {"flipped bit in r", tv::kPayload, sigWith(tv::kSig, 5)},
      {"flipped bit in s", tv::kPayload, sigWith(tv::kSig, 60)},
      {"signed over the decoded manifest", tv::kPayload, tv::kSigOverManifest},
      {"fill added to the payload", std::string(tv::kPayload) + "==", tv::kSig},
      {"payload not base64url", tv::kPayloadNotB64, tv::kSigNotB64},
      {"payload not JSON", tv::kPayloadNotJson, tv::kSigNotJson},
      {"files not an array", tv::kPayloadFilesNotArray, tv::kSigFilesNotArray},
      {"files not objects", tv::kPayloadFilesNotObjects, tv::kSigFilesNotObjects},
      {"empty", "", ""},
  };
  // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
  for (const Case& c : cases) EXPECT_FALSE(updateManifestOK(c.payload, c.sig, testKey())) << c.name;
  // Another key refuses the right signature.
  EXPECT_FALSE(updateManifestOK(tv::kPayload, tv::kSig, updateKeyFrom(tv::kKeyY, tv::kKeyX)));
}

TEST(ExeSignature, OverTheHexDigestOfTheBytes) {
  std::string exe = pattern(1 << 20);
  EXPECT_TRUE(exeSignatureOK(exe, tv::kExeSig, testKey()));
  EXPECT_TRUE(exeSignatureOK(exe, std::string(tv::kExeSig) + "=", testKey()));
  exe[1000] ^= 1;
  EXPECT_FALSE(exeSignatureOK(exe, tv::kExeSig, testKey()));
  // This signature belongs to the pattern one byte shorter, as the swap tests use it, so it is
  // well formed but made for other bytes.
  EXPECT_FALSE(exeSignatureOK(pattern(1 << 20), tv::kExeShortSig, testKey()));
  EXPECT_FALSE(exeSignatureOK(pattern(1 << 20), "", testKey()));
}

TEST(UpdateWindow, HonoursItsKeysForTwentyMinutes) {
  UpdateWindow w;
  // The window takes the time as an argument, so twenty minutes can pass here without sleeping.
  auto t0 = UpdateWindow::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(w.allowedHash("app/main.js", t0));  // closed at start
  auto m = updateManifestOK(tv::kPayload, tv::kSig, testKey());
  ASSERT_TRUE(m);
  w.open(m->allowed, t0);
  // Captures the window and t0 by reference and looks up as if 19 minutes had passed, the last
  // whole minute before expiry.
  UpdateLookup lookup = [&](const std::string& p) { return w.allowedHash(p, t0 + std::chrono::minutes(19)); };
  // Window key "App/Main.js": the page's "app/main.js" with the signed body.
  EXPECT_EQ(writeRefusal("app/main.js", "console.log(1)\n", false, lookup), std::nullopt);
  EXPECT_EQ(writeRefusal("App/Main.js", "console.log(1)\n", false, lookup), std::nullopt);
  // A listed path with other bytes gets this message; a path missing from the list gets the one
  // about needing a signed update. The texts tell the two causes apart.
  EXPECT_EQ(writeRefusal("app/main.js", "outro", false, lookup), "arquivo diferente da atualização assinada");
  // "/app/x.js", "app\x.js" and "app/./x.js" never match any page path.
  EXPECT_EQ(writeRefusal("app/x.js", "x", false, lookup), "só atualização assinada pode trocar arquivos do programa");
  EXPECT_EQ(writeRefusal("Quillmark-novo.exe.sig", tv::kExeSig, false, lookup), std::nullopt);
  // The signature file must match byte for byte: one line break at its end changes its hash, even
  // though the manifest check tolerates blanks around a signature.
  EXPECT_EQ(writeRefusal("Quillmark-novo.exe.sig", std::string(tv::kExeSig) + "\n", false, lookup),
            "arquivo diferente da atualização assinada");
  EXPECT_EQ(writeRefusal("quillmark-novo.exe", pattern(1 << 20), false, lookup), std::nullopt);
  // Expired at exactly 20 minutes.
  EXPECT_FALSE(w.allowedHash("app/main.js", t0 + std::chrono::minutes(20)));
}

// The manifest is still accepted and the path still listed, which is why the refusal says the file
// differs and not that it is unlisted. A SHA-256 digest in hex has 64 digits, so no content can
// equal a 63-digit entry.
TEST(UpdateWindow, HashOf63DigitsNeverMatches) {
  UpdateWindow w;
  auto m = updateManifestOK(tv::kPayloadH63, tv::kSigH63, testKey());
  ASSERT_TRUE(m);
  auto now = UpdateWindow::Clock::now();
  w.open(m->allowed, now);
  UpdateLookup lookup = [&](const std::string& p) { return w.allowedHash(p, now); };
  EXPECT_EQ(writeRefusal("app/c.js", "c", false, lookup), "arquivo diferente da atualização assinada");
}

// Calls the route's handler directly, without a server or socket, against a window and a data
// folder that belong to the single test.
class UpdateAllowRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // Numbers the folders within one process. A later run starts again at 1 and may find the same
    // folder, so the version file is removed below to make each test start with none.
    static int n = 0;
    dataDir = fs::join(::testing::TempDir(), "qm-dados-upd-" + std::to_string(++n));
    (void)fs::makeDirs(dataDir);
    (void)fs::remove(versionFile());
    cfg.key = testKey();
    cfg.dataDir = dataDir;
    // The handler opens this very window through the pointer, so windowHas sees the effect of
    // post.
    cfg.window = &window;
  }
  std::string versionFile() { return fs::join(dataDir, "versao-instalada.txt"); }
  // No HTTP server stands in front, so its own body limits play no part: a cut of an oversized
  // body comes from the handler.
  std::pair<int, std::string> post(const std::string& body) {
    httplib::Request req;
    req.method = "POST";
    req.body = body;
    httplib::Response res;
    Call c{req, res};
    handleUpdateAllow(c, cfg);
    return {res.status, res.body};
  }
  static std::string envelope(std::string_view payload, std::string_view sig) {
    return jsonText(Json{{"Payload", payload}, {"Sig", sig}});
  }
  bool windowHas(const std::string& path) { return window.allowedHash(path, UpdateWindow::Clock::now()).has_value(); }

  std::string dataDir;
  UpdateWindow window;
  UpdateAllowConfig cfg;
};

TEST_F(UpdateAllowRoute, OpensTheWindowAndRecordsTheVersion) {
  auto [status, body] = post(envelope(tv::kPayload, tv::kSig));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{\"ok\":true}\n");
  EXPECT_TRUE(windowHas("app/main.js"));
  // The version is stored as bare text, with no line break after it.
  EXPECT_EQ(fs::readFile(versionFile()).value_or(""), "2.4.0");
}

TEST_F(UpdateAllowRoute, RefusalsLeaveTheWindowAsItWas) {
  // Sets the state the refusals must not disturb: 2.3.0 recorded as installed and app/b.js on the
  // list.
  ASSERT_EQ(post(envelope(tv::kPayloadV230, tv::kSigV230)).first, 200);
  ASSERT_TRUE(windowHas("app/b.js"));
  test::LogCapture log;
  EXPECT_EQ(post(envelope(tv::kPayload, tv::kSigR0)), std::make_pair(403, std::string("assinatura inválida\n")));
  EXPECT_EQ(post("{"), std::make_pair(403, std::string("assinatura inválida\n")));
  // Properly signed but older, so it gets 409 where a bad signature gets 403.
  EXPECT_EQ(post(envelope(tv::kPayloadV229, tv::kSigV229)),
            std::make_pair(409, std::string("versão mais antiga que a instalada\n")));
  EXPECT_TRUE(log.has("atualização recusada: versão 2.2.9 é mais velha que 2.3.0"));
  EXPECT_TRUE(windowHas("app/b.js"));
  // An envelope over 1 MiB is cut at the limit and no longer decodes.
  std::string big = envelope(tv::kPayload, tv::kSig);
  // Blanks after the opening brace are valid JSON, so only the size can make this envelope fail.
  big.insert(1, std::string((1 << 20), ' '));
  EXPECT_EQ(post(big).first, 403);
  // An accepted manifest replaces the list whole.
  ASSERT_EQ(post(envelope(tv::kPayload, tv::kSig)).first, 200);
  EXPECT_FALSE(windowHas("app/b.js"));
}

TEST_F(UpdateAllowRoute, WithoutAVersionFileTheProgramsOwnVersionStandsIn) {
  // Fresh PC: no version file. An older signed release is still refused.
  EXPECT_EQ(post(envelope(tv::kPayloadV229, tv::kSigV229)).first, 409);
  // A refusal must not create the file, or the refused version would count as installed.
  EXPECT_FALSE(fs::exists(versionFile()));
  ASSERT_TRUE(fs::writeFile(versionFile(), " \n"));  // empty counts as missing
  EXPECT_EQ(post(envelope(tv::kPayloadV229, tv::kSigV229)).first, 409);
  // An empty version compares as 0, so it is older than the program's own.
  EXPECT_EQ(post(envelope(tv::kPayloadVEmpty, tv::kSigVEmpty)).first, 409);
  // Equal versions are accepted.
  EXPECT_EQ(post(envelope(tv::kPayloadV23, tv::kSigV23)).first, 200);
  // The file takes the manifest's spelling, "2.3", without adding a third part.
  EXPECT_EQ(fs::readFile(versionFile()).value_or(""), "2.3");
  // An installed "0" lets an empty version in, without writing the file.
  ASSERT_TRUE(fs::writeFile(versionFile(), "0"));
  EXPECT_EQ(post(envelope(tv::kPayloadVEmpty, tv::kSigVEmpty)).first, 200);
  EXPECT_EQ(fs::readFile(versionFile()).value_or(""), "0");
}

// --- the start-up swap ------------------------------------------------------

// Files in memory; each step can be made to fail.
struct FakeDisk {
  // Contents by full path. Keys are case-sensitive, so "QUILLMARK.EXE" and "Quillmark.exe" are two
  // files here, unlike on a usual Windows disk.
  std::map<std::string, std::string> files;
  // Removes, renames, copies and starts in the order tried, by base name. Each is logged before it
  // can fail, so refused attempts appear too; reads are not logged.
  std::vector<std::string> calls;
  std::set<std::string> failRename;  // "from>to"
  bool failCopy = false, failStart = false;

  // The functions capture this, so they must not outlive the disk. They look at the failure flags
  // when called, not when built.
  SwapOps ops() {
    SwapOps o;
    o.remove = [this](const std::string& p) -> Status {
      calls.push_back("remove " + fs::baseName(p));
      if (!files.erase(p)) return fail("não existe");
      return {};
    };
    o.read = [this](const std::string& p) -> Result<std::string> {
      auto it = files.find(p);
      if (it == files.end()) return fail("não existe");
      return it->second;
    };
    o.rename = [this](const std::string& a, const std::string& b) -> Status {
      calls.push_back("rename " + fs::baseName(a) + ">" + fs::baseName(b));
      if (failRename.count(fs::baseName(a) + ">" + fs::baseName(b))) return fail("acesso negado");
      // Refuses to rename onto an existing file. A leftover Quillmark-velho.exe therefore has to
      // be removed before the running program can take that name.
      if (!files.count(a) || files.count(b)) return fail("acesso negado");
      files[b] = files[a];
      files.erase(a);
      return {};
    };
    o.copy = [this](const std::string& a, const std::string& b) -> Status {
      calls.push_back("copy " + fs::baseName(a) + ">" + fs::baseName(b));
      // Unlike rename, copy overwrites its target and keeps its source.
      if (failCopy || !files.count(a)) return fail("acesso negado");
      files[b] = files[a];
      return {};
    };
    o.start = [this](const std::string& exe, const std::vector<std::string>& args, const std::string& dir) -> Status {
      // The bar between arguments shows where each begins, so "a b" arriving as two arguments
      // would read differently from one with a blank.
      std::string s = "start " + fs::baseName(exe);
      for (const auto& a : args) s += "|" + a;
      calls.push_back(s);
      if (failStart) return fail("não encontrado");
      return {};
    };
    o.args = {"--bandeja", "a b"};
    return o;
  }
};

class Swap : public ::testing::Test {
 protected:
  // Sets up a valid pending update beside the old program. It only assigns these three entries:
  // other files, the call log and the failure flags survive when a test calls it again.
  void SetUp() override {
    disk.files[exe] = "velho";
    disk.files[dir("Quillmark-novo.exe")] = pattern(1 << 20);
    disk.files[dir("Quillmark-novo.exe.sig")] = tv::kExeSig;
  }
  static std::string dir(const std::string& name) { return fs::join(fs::join("C:", "Caderno"), name); }
  bool run() { return applyPendingExe(exe, disk.ops(), testKey()); }
  std::string exe = dir("Quillmark.exe");
  FakeDisk disk;
  test::LogCapture log;
};

TEST_F(Swap, SwapsAndRestartsWithTheArguments) {
  disk.files[dir("Quillmark-velho.exe")] = "anterior";
  EXPECT_TRUE(run());
  EXPECT_EQ(disk.files.at(exe), pattern(1 << 20));
  EXPECT_EQ(disk.files.at(dir("Quillmark-velho.exe")), "velho");
  EXPECT_FALSE(disk.files.count(dir("Quillmark-novo.exe")));
  EXPECT_FALSE(disk.files.count(dir("Quillmark-novo.exe.sig")));
  // The order is part of the contract. The old copy goes first to free its name, the signature
  // goes only once the new program is in place, and the start comes last, with --pos-update added
  // after the original arguments.
  std::vector<std::string> want = {"remove Quillmark-velho.exe", "rename Quillmark.exe>Quillmark-velho.exe",
                                   "rename Quillmark-novo.exe>Quillmark.exe", "remove Quillmark-novo.exe.sig",
                                   "start Quillmark.exe|--bandeja|a b|--pos-update"};
  EXPECT_EQ(disk.calls, want);
  EXPECT_TRUE(log.has("atualização: programa novo instalado, reabrindo"));
}

// The first row carries a genuine signature, so only its size, one byte below 1 << 20, can cause
// the refusal. The other two rows fail on the signature.
TEST_F(Swap, DiscardsWhatIsNotAValidProgram) {
  struct Case {
    std::string name;
    std::string exeBytes, sig;
  } cases[] = {
      {"1,048,575 bytes, validly signed", pattern((1 << 20) - 1), tv::kExeShortSig},
      {"wrong signature", pattern(1 << 20), tv::kExeShortSig},
      {"half written", pattern(1 << 19), tv::kExeSig},
  };
  for (const Case& c : cases) {
    // The previous row's run deleted both pending files, so they are put back before this row
    // overwrites them.
    SetUp();
    disk.calls.clear();
    disk.files[dir("Quillmark-novo.exe")] = c.exeBytes;
    disk.files[dir("Quillmark-novo.exe.sig")] = c.sig;
    EXPECT_FALSE(run()) << c.name;
    EXPECT_EQ(disk.files.at(exe), "velho") << c.name;
    EXPECT_FALSE(disk.files.count(dir("Quillmark-novo.exe"))) << c.name;
    EXPECT_FALSE(disk.files.count(dir("Quillmark-novo.exe.sig"))) << c.name;
  }
  EXPECT_TRUE(log.has("atualização: programa novo sem assinatura válida — descartado"));
}

TEST_F(Swap, AfterAKillPastTheSecondRenameTheNextStartDropsTheLeftoverSignature) {
  // The state a kill between the second rename and the restart leaves.
  disk.files[exe] = pattern(1 << 20);
  disk.files[dir("Quillmark-velho.exe")] = "velho";
  disk.files.erase(dir("Quillmark-novo.exe"));
  // False means no restart is under way and the caller carries on as the running program.
  EXPECT_FALSE(run());
  EXPECT_EQ(disk.files.at(exe), pattern(1 << 20));
  EXPECT_FALSE(disk.files.count(dir("Quillmark-novo.exe.sig")));
  EXPECT_FALSE(disk.files.count(dir("Quillmark-velho.exe")));
}

// A missing signature file is treated differently from a wrong one: the pending program stays
// where it is instead of being discarded.
TEST_F(Swap, LeavesAPendingProgramWithoutSignatureFileAlone) {
  disk.files.erase(dir("Quillmark-novo.exe.sig"));
  EXPECT_FALSE(run());
  EXPECT_TRUE(disk.files.count(dir("Quillmark-novo.exe")));
  EXPECT_EQ(disk.files.at(exe), "velho");
}

TEST_F(Swap, ARenamedProgramNeverSwapsButStillDropsTheOldOne) {
  disk.files[dir("Quillmark-velho.exe")] = "anterior";
  disk.files[dir("Caderno.exe")] = "velho";
  EXPECT_FALSE(applyPendingExe(dir("Caderno.exe"), disk.ops(), testKey()));
  EXPECT_FALSE(disk.files.count(dir("Quillmark-velho.exe")));
  EXPECT_TRUE(disk.files.count(dir("Quillmark-novo.exe")));
  // The name is compared without regard to case.
  disk.files[dir("QUILLMARK.EXE")] = "velho";
  // This can succeed only because the refused call above left the pending program and its
  // signature in place.
  EXPECT_TRUE(applyPendingExe(dir("QUILLMARK.EXE"), disk.ops(), testKey()));
}

TEST_F(Swap, FailuresKeepAStartableProgram) {
  // First rename refused: nothing changed.
  disk.failRename = {"Quillmark.exe>Quillmark-velho.exe"};
  EXPECT_FALSE(run());
  EXPECT_EQ(disk.files.at(exe), "velho");
  EXPECT_TRUE(log.has("atualização: não consegui renomear o programa atual: acesso negado"));

  // Second rename refused: the old program back under its name, pending files kept.
  SetUp();
  // Assigning replaces the set, so the first rename works again and the failure comes with the old
  // program already moved away.
  disk.failRename = {"Quillmark-novo.exe>Quillmark.exe"};
  EXPECT_FALSE(run());
  EXPECT_EQ(disk.files.at(exe), "velho");
  EXPECT_TRUE(disk.files.count(dir("Quillmark-novo.exe")));
  EXPECT_TRUE(disk.files.count(dir("Quillmark-novo.exe.sig")));
  EXPECT_TRUE(log.has("atualização: não consegui colocar o programa novo: acesso negado"));

  // Second rename and the rename back refused: a copy of the old program.
  SetUp();
  disk.files.erase(exe);
  disk.files[exe] = "velho";
  // Blocks the way back as well, so the old program exists only as Quillmark-velho.exe and must be
  // copied to its former name.
  disk.failRename = {"Quillmark-novo.exe>Quillmark.exe", "Quillmark-velho.exe>Quillmark.exe"};
  EXPECT_FALSE(run());
  ASSERT_TRUE(disk.files.count(exe)) << "no program under the executable's name";
  EXPECT_EQ(disk.files.at(exe), "velho");

  // Restart failure: the new program is in place for the next start.
  SetUp();
  disk.failRename.clear();
  disk.failStart = true;
  // False although the swap itself is complete: the result tells whether a new process was
  // started, not whether files changed.
  EXPECT_FALSE(run());
  EXPECT_EQ(disk.files.at(exe), pattern(1 << 20));
  EXPECT_TRUE(log.has("atualização: não consegui reabrir: não encontrado"));
}

}  // namespace
}  // namespace qm
