/*
 * Checks the decisions taken at start-up: which flags were given, where data and logs live, which
 * address the page opens at, and what to say when the page can't be found. Nearly all of it is
 * text in and text out, so Windows paths can be tested on other systems. Log rotation is the
 * exception and works on real files in a temporary folder.
 */
#include "host/startup.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "server/runfromtemp.h"

namespace qm {

// An argument counts only if it matches a flag exactly, including case, dashes and spaces. Others,
// such as "x", are passed over without stopping the search.
TEST(Flags, ExactWholeArgumentsOnly) {
  struct Case {
    std::vector<std::string> args;
    bool pos, bandeja, memotab;
  } cases[] = {
      {{}, false, false, false},
      {{"--pos-update"}, true, false, false},
      {{"x", "--bandeja", "--memotab"}, false, true, true},
      {{"--Bandeja", "-memotab", "--pos-update=1", " --bandeja"}, false, false, false},
  };
  for (const auto& c : cases) {
    StartFlags f = parseFlags(c.args);
    EXPECT_EQ(f.posUpdate, c.pos);
    EXPECT_EQ(f.bandeja, c.bandeja);
    EXPECT_EQ(f.memotab, c.memotab);
  }
}

TEST(DataDir, EmptyOrRelativeLocalAppDataFallsBackToTheKnownFolder) {
  const char* known = "C:\\Users\\zé\\AppData\\Local";
  EXPECT_EQ(resolveDataDir("D:\\Perfil\\Local", known), fs::join("D:\\Perfil\\Local", "Quillmark"));
  EXPECT_EQ(resolveDataDir("\\\\srv\\perfis\\x", known), fs::join("\\\\srv\\perfis\\x", "Quillmark"));
  // "\\Local" still depends on the current drive and "C:Local" on that drive's current folder, so
  // neither counts as absolute, although both look rooted.
  for (const char* bad : {"", "AppData\\Local", "\\Local", "C:Local", "."})
    EXPECT_EQ(resolveDataDir(bad, known), fs::join(known, "Quillmark")) << bad;
}

TEST(PageURL, TokenOnlyInTheQueryAndMemotabAfterIt) {
  std::string t = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(buildPageURL(47822, t, false), "http://127.0.0.1:47822/Quillmark.html?t=" + t);
  std::string m = buildPageURL(47821, t, true);
  EXPECT_TRUE(m.ends_with("?t=" + t + "&memotab=1"));
  // Cutting the query also removes the token, which leaves an address that does not carry it.
  EXPECT_EQ(withoutQuery(m), "http://127.0.0.1:47821/Quillmark.html");
}

TEST(LogRotation, MovesTheOldLogAside) {
  // The folder name is fixed, so a log from an earlier run may still be there; it is removed to
  // make the first rotation start with nothing to move.
  std::string dir = fs::join(::testing::TempDir(), "qm-rot");
  ASSERT_TRUE(fs::makeDirs(dir));
  (void)fs::remove(fs::join(dir, "quillmark.log"));
  EXPECT_EQ(rotateLog(dir), fs::join(dir, "quillmark.log"));  // nothing to move
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "quillmark.log"), "run 1\n"));
  ASSERT_TRUE(fs::writeFile(fs::join(dir, "quillmark-anterior.log"), "run 0\n"));
  EXPECT_EQ(rotateLog(dir), fs::join(dir, "quillmark.log"));
  // Only one older log is kept: "run 1" replaces "run 0" instead of being stored next to it.
  EXPECT_EQ(fs::readFile(fs::join(dir, "quillmark-anterior.log")).value_or(""), "run 1\n");
  // Rotation returns the path of the new log but does not create the file.
  EXPECT_FALSE(fs::exists(fs::join(dir, "quillmark.log")));
}

TEST(MissingPage, BoxTexts) {
  auto plain = missingPageBox(false, "C:\\Caderno");
  EXPECT_EQ(plain.caption, "Quillmark");
  EXPECT_EQ(plain.text,
            "Não encontrei o arquivo Quillmark.html nesta pasta:\nC:\\Caderno\n\nO Quillmark.exe precisa ficar dentro "
            "da pasta do caderno.");
  auto zip = missingPageBox(true, "C:\\x");
  EXPECT_EQ(zip.caption, "Quillmark — extraia o zip ou use o instalador");
  EXPECT_TRUE(zip.text.starts_with("O Quillmark foi aberto de dentro do arquivo .zip"));
  EXPECT_NE(zip.text.find("→ \"Extrair tudo\""), std::string::npos);
}

TEST(RunningFromTemp, Table) {
  const char* tmp = "C:\\Users\\zé\\AppData\\Local\\Temp\\";
  struct Case {
    const char* dir;
    bool fromTemp;
  } cases[] = {
      {"C:\\Users\\zé\\AppData\\Local\\Temp\\Temp1_q.zip\\Quillmark", true},
      {"C:\\USERS\\ZÉ\\APPDATA\\LOCAL\\TEMP\\x", true},
      {"D:\\Downloads\\quillmark.zip\\Quillmark", true},
      {"C:\\Windows\\Temp\\Rar$EXa0.123\\Quillmark", true},
      {"C:\\Users\\x\\AppData\\Local\\Temp\\7zO1\\q", true},
      {"C:\\Poker\\Caderno", false},
      {"C:\\Poker\\Temporada\\Caderno", false},
  };
  // The last three positive rows lie outside tmp, so the path itself must give them away, for
  // example by a folder ending in ".zip". "Temporada" shows that a folder merely beginning with
  // "Temp" is not enough.
  for (const auto& c : cases) EXPECT_EQ(runningFromTemp(c.dir, tmp), c.fromTemp) << c.dir;
  // An empty temporary folder must not count as a prefix of every path.
  EXPECT_FALSE(runningFromTemp("C:\\Poker", ""));
}

}  // namespace qm
