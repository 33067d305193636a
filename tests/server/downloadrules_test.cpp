// The download rules that need no network: the redirect rule, the checksum
// list, the PE certificate table and the order of the Authenticode checks.
#include <gtest/gtest.h>

#include <cstring>

#include "common/fs.h"
#include "common/httpclient.h"
#include "server/authenticode.h"
#include "server/download.h"

namespace qm {
namespace {

TEST(RedirectRule, SchemeFirstThenAtMostEightRedirects) {
  struct Row {
    const char* next;
    int made;
    const char* want;
  } rows[] = {
      {"https://a.example/x", 1, ""},
      {"HTTPS://a.example/x", 1, ""},  // schemes ignore case
      {"https://a.example/x", 8, ""},  // the 8th redirect is followed
      {"https://a.example/x", 9, "redirecionamentos demais"},
      {"https://a.example/x", 30, "redirecionamentos demais"},
      {"http://a.example/x", 1, "redirecionamento inseguro recusado"},
      {"http://a.example/x", 9, "redirecionamento inseguro recusado"},  // the scheme is checked first
      {"ftp://a.example/x", 1, "redirecionamento inseguro recusado"},
      {"httpsx://a.example/x", 1, "redirecionamento inseguro recusado"},
      {"//a.example/x", 1, "redirecionamento inseguro recusado"},
  };
  for (const Row& r : rows) EXPECT_EQ(redirectRefusal(r.next, r.made), r.want) << r.next << " after " << r.made;
}

TEST(ChecksumList, NameRulesAndDigestForm) {
  const std::string d64 = std::string(64, 'a');
  const std::string list =
      "# comment line\n"
      "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF *ffmpeg.zip\r\n"
      + std::string(64, 'b') + "  outro.zip\n"
      + std::string(63, 'c') + "  curto.zip\n"
      + std::string(64, 'd') + "  curto.zip\n"
      + std::string(64, 'e') + "  tres campos.zip\n"
      + "\t" + std::string(64, 'f') + "\t \tespacos.zip   \n"
      + std::string(64, '1') + "  **dupla.zip\n"
      + std::string(64, '2') + "  fim.zip";  // the last line has no line feed
  struct Row {
    const char* name;
    std::optional<std::string> want;
  } rows[] = {
      {"ffmpeg.zip", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"outro.zip", std::string(64, 'b')},
      {"FFMPEG.zip", std::nullopt},  // names match case-sensitively
      {"ffmpeg", std::nullopt},
      {"curto.zip", std::string(64, 'd')},  // a digest of another length is skipped
      {"tres", std::nullopt},                // three fields: not an entry
      {"espacos.zip", std::string(64, 'f')},
      {"*dupla.zip", std::string(64, '1')},  // only one "*" is taken off
      {"dupla.zip", std::nullopt},
      {"fim.zip", std::string(64, '2')},
      {"ausente.zip", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(checksumFromList(list, r.name), r.want) << r.name;
  EXPECT_EQ(checksumFromList("", "x"), std::nullopt);
  EXPECT_EQ(checksumFromList(d64 + "  x\n", "x"), d64);
}

// A PE image of n bytes whose header sits at pe, with the given optional
// header magic and security entry.
std::string peImage(size_t n, uint32_t pe, uint16_t magic, uint32_t off, uint32_t len) {
  std::string img(n, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      if (at + i < img.size()) img[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    for (int i = 0; i < 2; ++i)
      if (at + i < img.size()) img[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(60, pe);
  put16(pe + 24, magic);
  size_t dir = pe + (magic == 0x20B ? 136 : 120);
  put32(dir + 32, off);
  put32(dir + 36, len);
  return img;
}

TEST(PeCertTable, BoundsOfEveryStep) {
  // PE32+ with a table of 16 bytes at 1000.
  std::string img = peImage(1016, 128, 0x20B, 1000, 16);
  for (int i = 0; i < 16; ++i) img[1000 + i] = static_cast<char>('A' + i);
  auto t = peCertTable(img);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "ABCDEFGHIJKLMNOP");
  // PE32 reads the directory 16 bytes earlier.
  auto t32 = peCertTable(peImage(600, 64, 0x10B, 500, 100));
  ASSERT_TRUE(t32);
  EXPECT_EQ(t32->size(), 100u);

  struct Row {
    const char* why;
    std::string image;
  } none[] = {
      {"shorter than 64 bytes", std::string(63, '\0')},
      {"header offset past the end", peImage(100, 90, 0x20B, 0, 0).substr(0, 100)},
      {"header offset near 4 GiB", peImage(300, 0xFFFFFFF0u, 0x20B, 0, 0)},
      {"directory past the end", peImage(128 + 136 + 39, 128, 0x20B, 10, 10)},
      {"security entry zero", peImage(2000, 128, 0x20B, 0, 0)},
      {"offset zero", peImage(2000, 128, 0x20B, 0, 16)},
      {"size zero", peImage(2000, 128, 0x20B, 1000, 0)},
      {"table one byte past the end", peImage(1015, 128, 0x20B, 1000, 16)},
      {"offset plus size wraps in 32 bits", peImage(2000, 128, 0x20B, 0xFFFFFFF0u, 0x20)},
  };
  for (const Row& r : none) EXPECT_FALSE(peCertTable(r.image)) << r.why;
  // The smallest image that holds the whole PE32+ directory entry.
  EXPECT_TRUE(peCertTable(peImage(128 + 136 + 40, 128, 0x20B, 300, 4)));
}

class AuthenticodeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::join(::testing::TempDir(), "qm-authenticode");
    ASSERT_TRUE(fs::makeDirs(dir));
    signedFile = fs::join(dir, "assinado.exe");
    std::string img = peImage(1016, 128, 0x20B, 1000, 16);
    img.replace(1000, 16, "ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(fs::writeFile(signedFile, img));
    bareFile = fs::join(dir, "nu.exe");
    ASSERT_TRUE(fs::writeFile(bareFile, peImage(1016, 128, 0x20B, 0, 0)));
  }
  TrustOps ops(uint32_t code, std::vector<std::string> names) {
    return TrustOps{[code](const std::string&) { return code; },
                    [names, this](std::string_view table) -> Result<std::vector<std::string>> {
                      seenTable = std::string(table);
                      return names;
                    }};
  }
  std::string dir, signedFile, bareFile, seenTable;
};

TEST_F(AuthenticodeRules, AnswersInTheirOrder) {
  const std::vector<std::string> pubs = {"Microsoft Corporation", "Ollama"};
  auto r = authenticodeCheck(signedFile, pubs, ops(0x800B0100u, {"Ollama"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "assinatura digital inválida (código 0x800b0100)");
  r = authenticodeCheck(signedFile, pubs, ops(0xFFFFFFFFu, {}));
  EXPECT_EQ(r.error(), "assinatura digital inválida (código 0xffffffff)");
  r = authenticodeCheck(bareFile, pubs, ops(0, {"Ollama"}));
  EXPECT_EQ(r.error(), "arquivo sem assinatura");
  r = authenticodeCheck(fs::join(dir, "ausente.exe"), pubs, ops(0, {"Ollama"}));
  EXPECT_FALSE(r);
  EXPECT_NE(r.error(), "arquivo sem assinatura");

  // Exact, case-sensitive names.
  for (auto names : std::vector<std::vector<std::string>>{{"ollama"}, {"Ollama Inc."}, {"Microsoft"}, {}}) {
    r = authenticodeCheck(signedFile, pubs, ops(0, names));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "assinado por fabricante inesperado") << (names.empty() ? "" : names[0]);
  }
  EXPECT_TRUE(authenticodeCheck(signedFile, pubs, ops(0, {"Ollama"})));
  EXPECT_TRUE(authenticodeCheck(signedFile, pubs, ops(0, {"Outra Org", "Microsoft Corporation"})));
  EXPECT_EQ(seenTable, "ABCDEFGHIJKLMNOP");  // the signer is read from the certificate table
}

}  // namespace
}  // namespace qm
