/*
 * Tables fix how a path sent by a page becomes a place on disk, and which paths may then be
 * written or deleted. The first tests cover the joining and cleaning of paths, the next ones the
 * odd names and the normalised form, and the last ones the rules for deleting and writing. All of
 * them work on strings alone, so no notebook folder or server is needed. Windows results are
 * expected on every platform, which is why the separator is an argument of safePath.
 */
#include "server/paths.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/sha256.h"
#include "server/sandbox.h"

namespace qm {
namespace {

// Both slashes separate, repeated ones collapse and letter case is kept: "Data/Sub/../X.JSON"
// drops Sub and gives "Data\X.JSON". A ".." may cancel only what the page path itself added, so
// "data/../../fora.txt" is refused at its second one. Paths that end at the root itself ("", "/",
// "data/..") are refused as well, and so are those with a colon, whether it marks a drive or a
// stream.
TEST(Paths, SafePathTable) {
  struct Case {
    const char* root;
    const char* page;
    const char* want;  // the full path, or the error text
    bool ok;
  } cases[] = {
      {"C:\\Caderno", "data/notas.js", "C:\\Caderno\\data\\notas.js", true},
      {"C:\\Caderno", "\\\\data\\\\x.json", "C:\\Caderno\\data\\x.json", true},
      {"C:\\Caderno", "///data//sub/./a.png", "C:\\Caderno\\data\\sub\\a.png", true},
      {"C:\\Caderno", "Data/Sub/../X.JSON", "C:\\Caderno\\Data\\X.JSON", true},
      {"C:\\Caderno", "data/../../fora.txt", "caminho inválido", false},
      {"C:\\Caderno", "a/../../..", "caminho inválido", false},
      {"C:\\Caderno", "..\\x", "caminho inválido", false},
      {"C:\\Caderno", "C:/Windows/win.ini", "caminho inválido", false},
      {"C:\\Caderno", "data/x.json:stream", "caminho inválido", false},
      {"C:\\Caderno", "", "caminho inválido", false},
      {"C:\\Caderno", "/", "caminho inválido", false},
      {"C:\\Caderno", "data/..", "caminho inválido", false},
      {"C:\\Caderno\\", "data/a.json", "C:\\Caderno\\data\\a.json", true},
      // A notebook at a drive root.
      {"E:\\", "data/a.json", "E:\\data\\a.json", true},
      {"E:\\", "../a.json", "caminho inválido", false},
      {"C:\\Caderno Zé", "assets/prints/2026-12/pr1.png", "C:\\Caderno Zé\\assets\\prints\\2026-12\\pr1.png", true},
  };
  for (const auto& c : cases) {
    auto r = safePath(c.root, c.page, '\\');
    if (c.ok) {
      // ASSERT, not EXPECT, because the next line dereferences r, which holds a value only on
      // success.
      ASSERT_TRUE(r) << c.page << " " << r.error();
      EXPECT_EQ(*r, c.want) << c.page;
    } else {
      ASSERT_FALSE(r) << c.page << " gave " << *r;
      EXPECT_EQ(r.error(), c.want) << c.page;
    }
  }
}

// The notebook folder is the folder of the running exe, as fs::dirName gives
// it: "E:" for an exe at a drive's top, "\\srv\share" at a share's top. Both
// stand for that top folder, never for a drive's current folder.
TEST(Paths, NotebookAtAVolumeTop) {
  // A share's name belongs to its top: from "\\srv\share", the page path "..\outra\a.json" is
  // refused just as "../a.json" is on a drive.
  struct Case {
    const char* exe;
    const char* folder;  // rootFolder of the exe's folder
    const char* page;
    const char* want;  // the full path, or the error text
  } cases[] = {
      {"E:\\Quillmark.exe", "E:\\", "data/a.json", "E:\\data\\a.json"},
      {"e:\\Quillmark.exe", "e:\\", "Data\\Sub\\..\\A.JSON", "e:\\Data\\A.JSON"},
      {"E:\\Quillmark.exe", "E:\\", "../a.json", "caminho inválido"},
      {"E:\\Quillmark.exe", "E:\\", "", "caminho inválido"},
      {"\\\\srv\\share\\Quillmark.exe", "\\\\srv\\share\\", "data/a.json", "\\\\srv\\share\\data\\a.json"},
      {"\\\\srv\\share\\Quillmark.exe", "\\\\srv\\share\\", "assets/prints/p.png",
       "\\\\srv\\share\\assets\\prints\\p.png"},
      {"\\\\srv\\share\\Quillmark.exe", "\\\\srv\\share\\", "..\\outra\\a.json", "caminho inválido"},
      {"\\\\srv\\share\\Caderno\\Quillmark.exe", "\\\\srv\\share\\Caderno", "data/a.json",
       "\\\\srv\\share\\Caderno\\data\\a.json"},
      {"C:\\Caderno\\Quillmark.exe", "C:\\Caderno", "data/a.json", "C:\\Caderno\\data\\a.json"},
  };
  for (const auto& c : cases) {
    // For "E:\Quillmark.exe" this is "E:", which rootFolder turns into "E:\". safePath below gets
    // the bare "E:", not rootFolder's result, so it has to treat a volume top correctly by itself.
    std::string root = fs::dirName(c.exe);
    EXPECT_EQ(rootFolder(root), c.folder) << c.exe;
    auto r = safePath(root, c.page, '\\');
    // Value and error are folded into one string because want holds either of them.
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.exe << " " << c.page;
  }
  // A plain root keeps a separator of its own ("/" natively).
  EXPECT_EQ(rootFolder("/home/zé/caderno"), "/home/zé/caderno");
}

// With "/" as separator, a backslash from the page still splits the path, and a root of "/" must
// not give "//data/a.json".
TEST(Paths, SafePathJoinsWithThePlatformSeparator) {
  EXPECT_EQ(safePath("/home/zé/caderno", "data\\a.json", '/').value_or("?"), "/home/zé/caderno/data/a.json");
  EXPECT_EQ(safePath("/", "data/a.json", '/').value_or("?"), "/data/a.json");
}

// Cleaning refuses nothing, unlike safePath. In a relative path a ".." with nothing left to cancel
// stays, so "a/../../b" gives "..\b"; below a drive or share top it is dropped, so "C:\..\x" gives
// "C:\x". "C:x" is not absolute because it depends on the drive's current folder.
TEST(Paths, CleanWindowsPath) {
  EXPECT_EQ(cleanWindowsPath(""), ".");
  EXPECT_EQ(cleanWindowsPath("a\\\\b\\.\\c\\..\\d"), "a\\b\\d");
  EXPECT_EQ(cleanWindowsPath("a/../../b"), "..\\b");
  EXPECT_EQ(cleanWindowsPath("C:\\..\\x"), "C:\\x");
  EXPECT_EQ(cleanWindowsPath("E:\\"), "E:\\");
  EXPECT_EQ(cleanWindowsPath("E:"), "E:.");  // the drive's current folder
  EXPECT_EQ(cleanWindowsPath("\\\\srv\\share"), "\\\\srv\\share");
  EXPECT_EQ(cleanWindowsPath("\\\\srv\\share\\..\\x"), "\\\\srv\\share\\x");
  EXPECT_TRUE(isAbsWindowsPath("C:\\x"));
  EXPECT_FALSE(isAbsWindowsPath("C:x"));
  EXPECT_TRUE(isAbsWindowsPath("\\\\srv\\share"));
  EXPECT_FALSE(isAbsWindowsPath("data\\x"));
}

// Weird names are those that Windows may open as something else: it drops trailing dots and
// blanks, "a~1" can be another file's short name, and device names win over files. The check looks
// at every segment, not just the last, as "data/..x./y" shows. Plain "." and ".." segments are not
// weird, but a backslash is, so callers have to bring separators to "/" first. The false rows
// guard against matching too much: com0, lpt10 and console are ordinary names.
TEST(Paths, WeirdPathTable) {
  struct Case {
    const char* path;
    bool weird;
  } cases[] = {
      {"data/notas.js", false},   {"data/sub/a b.json", false}, {"a/./b/../c", false},   {"", false},
      {"data/x.", true},          {"data/x ", true},            {"data/ x", true},       {"data/a~1.json", true},
      {"data/a:b", true},         {"data\\a", true},            {"data/..x./y", true},   {"data/x.json.", true},
      // Windows device names, any case, any extension.
      {"data/CON", true},         {"data/con.txt", true},       {"data/Nul.tar.gz", true}, {"aux", true},
      {"data/com1.json", true},   {"data/LPT9", true},          {"data/conin$", true},   {"data/CONOUT$.x", true},
      {"data/com0.json", false},  {"data/console.json", false}, {"data/lpt10", false},   {"data/nulo.js", false},
      {"data/prn_x.json", false},
      // Superscript one to three number ports too; blanks before the extension do not hide a name.
      {"data/COM\xC2\xB9.json", true}, {"data/com\xC2\xB2", true}, {"LPT\xC2\xB3.txt", true},
      {"data/lpt\xC2\xB9", true},      {"data/con .json", true},  {"data/Aux   .tar.gz", true},
      {"data/com1 .x", true},          {"data/COM\xC2\xB3 .json", true},
      {"data/com\xE2\x81\xB4.json", false},  // superscript four
      {"data/com\xC2\xB9x.json", false}, {"data/com\xC2\xB9\xC2\xB2", false}, {"data/cons .json", false},
      {"data/c on.json", false},       {"data/\xC2\xB9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(weirdPath(c.path), c.weird) << c.path;
  // The length is given because the text holds a zero byte. Without it the string would end at
  // "data/a", an ordinary path, and the test would check nothing.
  EXPECT_TRUE(weirdPath(std::string("data/a\0b", 8)));
}

// The normalised form is relative, in lower case and with "/" only, and its dots are resolved, so
// one comparison covers every spelling of a path. The extension starts at the last dot of the last
// segment, which is why the dot in "data.d/semext" does not count.
TEST(Paths, NormalisedPathAndExtension) {
  EXPECT_EQ(normalisedPath("\\Data\\Sub\\..\\X.JS"), "data/x.js");
  EXPECT_EQ(normalisedPath("//app/../data/a"), "data/a");
  EXPECT_EQ(extensionOf("data/x.tar.GZ"), ".gz");
  EXPECT_EQ(extensionOf("data.d/semext"), "");
}

// The folder is judged after ".." is resolved, so "data/../app/x" counts as app. It must match as
// a whole segment, which rules out "datax/a", and something must follow it, which rules out "data"
// itself.
TEST(Paths, DeleteAllowedTable) {
  for (auto [p, ok] : {std::pair{"data/a.json", true}, {"Assets\\prints\\x.png", true}, {"compartilhados/p.html", true},
                       {"app/x.js", false}, {"Quillmark.html", false}, {"data/x.", false}, {"data/../app/x", false},
                       {"datax/a", false}, {"data", false}})
    EXPECT_EQ(deleteAllowed(p), ok) << p;
}

// A body accepted for a .js file under data, where "alert(1)" is refused.
const char* kGoodData = "window.MF_NOTAS = {\"a\":1};\n";

TEST(Sandbox, WriteAllowedTable) {
  std::string body = "conteúdo";
  std::string signedBody = "<!doctype html>nova";
  // Stands for an open update: it gives the hash expected for a path, or nullopt for a file
  // outside the update. Its keys are in lower case and still match "QUILLMARK.HTML" below, so
  // writeRefusal must look up the normalised path.
  UpdateLookup window = [&](const std::string& p) -> std::optional<std::string> {
    if (p == "quillmark.html" || p == "app/main.js") return sha256Hex(signedBody);
    return std::nullopt;
  };
  // No update is open: no program file has an expected hash, so even the signed body is refused.
  UpdateLookup closed = [](const std::string&) { return std::nullopt; };
  const std::string ok;
  // The rows also fix which refusal is given. With the window open, one added blank changes the
  // hash of app/main.js and gives the "different file" text, while app/outro.js, which the update
  // lacks, gets the same text as with no update. Appending is refused for data .js files and
  // program files even if the body alone would pass. Under compartilhados .html is accepted, but
  // .htm is not.
  struct Case {
    std::string path, body;
    bool append;
    const UpdateLookup* update;
    std::string want;  // "" = allowed
  } cases[] = {
      {"data/x.json", "qualquer coisa", false, &closed, ok},
      {"data/notas.js", kGoodData, false, &closed, ok},
      {"DATA\\NOTAS.JS", kGoodData, false, &closed, ok},
      {"data/notas.js", "alert(1)", false, &closed, "arquivo de dados inválido"},
      {"data/notas.js", kGoodData, true, &closed, "arquivo de dados inválido"},
      {"Data\\Sub\\N.JS", "alert(1)", false, &closed, "arquivo de dados inválido"},
      {"data/x.exe", body, false, &closed, "tipo de arquivo bloqueado"},
      {"data/x.html", body, false, &closed, "tipo de arquivo bloqueado"},
      {"assets/x.svg", body, false, &closed, "tipo de arquivo bloqueado"},
      {"assets/prints/x.png", body, false, &closed, ok},
      {"assets/sem-extensao", body, false, &closed, ok},
      {"compartilhados/p.html", body, false, &closed, ok},
      {"compartilhados/p.htm", body, false, &closed, "tipo de arquivo bloqueado"},
      {"compartilhados/p.JS", body, false, &closed, "tipo de arquivo bloqueado"},
      {"data/x.", body, false, &closed, "caminho inválido"},
      {"data/x ", body, false, &closed, "caminho inválido"},
      {"data/ x.json", body, false, &closed, "caminho inválido"},
      {"data/a~1.json", body, false, &closed, "caminho inválido"},
      {"data/NUL.json", body, false, &closed, "caminho inválido"},
      {"Quillmark.html", signedBody, false, &closed, "só atualização assinada pode trocar arquivos do programa"},
      {"app/main.js", signedBody, false, &closed, "só atualização assinada pode trocar arquivos do programa"},
      {"app/main.js", signedBody, false, &window, ok},
      {"QUILLMARK.HTML", signedBody, false, &window, ok},
      {"app/main.js", signedBody + " ", false, &window, "arquivo diferente da atualização assinada"},
      {"app/main.js", signedBody, true, &window, "só atualização assinada pode trocar arquivos do programa"},
      {"app/outro.js", signedBody, false, &window, "só atualização assinada pode trocar arquivos do programa"},
      {"data/../app/main.js", signedBody, false, &closed, "só atualização assinada pode trocar arquivos do programa"},
  };
  for (const auto& c : cases) {
    auto why = writeRefusal(c.path, c.body, c.append, *c.update);
    EXPECT_EQ(why.value_or(""), c.want) << c.path << (c.append ? " (append)" : "");
  }
}

// blockedExt counts as 0 or 1, so the sum reaches 31 only if every listed extension is blocked.
// ".EXE" is not, since the function expects the lower case that extensionOf returns. ".js" is on
// the list although data/notas.js can be written, so writeRefusal has to treat data scripts apart
// from this list.
TEST(Sandbox, BlockedExtensionsAreThe31) {
  int n = 0;
  for (const char* e : {".exe", ".dll", ".bat", ".cmd", ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse", ".wsf",
                        ".wsh", ".hta", ".lnk", ".scr", ".com", ".msi", ".msp", ".jar", ".reg", ".cpl", ".sys",
                        ".html", ".htm", ".svg", ".xhtml", ".mht", ".url", ".pif", ".inf", ".sh"})
    n += blockedExt(e);
  EXPECT_EQ(n, 31);
  for (const char* e : {".json", ".png", ".txt", ".mhtml", "", ".EXE"}) EXPECT_FALSE(blockedExt(e)) << e;
}

}  // namespace
}  // namespace qm
