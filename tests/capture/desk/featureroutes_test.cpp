/*
 * Sends real HTTP requests over loopback to the clipboard, Desktop, folder-picker and autostart
 * routes and checks both the answer and what reached the system side. The fixture fills
 * FeatureDeps with lambdas that record their arguments and answer according to a few switches, so
 * nothing touches the real clipboard or autostart setting. A request goes from the client through
 * the server to a handler, which calls those lambdas on a server thread, and a mutex guards the
 * recorded lists. The tests change the switches between requests, and the next request sees the
 * new value. The naming of Desktop files is also tested directly, without a server.
 */
#include "capture/desk/featureroutes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/fs.h"
#include "common/random.h"
#include "server/server.h"
#include "tests/server/notebookfixture.h"

namespace qm {
namespace {

// A server with the feature routes over recorders: what reached the
// clipboard, the dialog, the Run key and the launcher.
class FeatureRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::join(::testing::TempDir(), "feat-" + randomHex(6));
    desk = fs::join(root, "Desktop");
    ASSERT_TRUE(fs::makeDirs(fs::join(root, "assets")));
    ASSERT_TRUE(fs::makeDirs(desk));
    d.root = root;
    // Reads the members at each call, so a test can move the Desktop or make it unknown between
    // two requests. An unknown Desktop is an empty string.
    d.desktopDir = [this] { return desktopKnown ? desk : std::string(); };
    // A fixed time makes the generated file names predictable.
    d.now = [] { return LocalTime{2026, 4, 2, 21, 7, 3}; };
    d.launcher = &launcher;
    // Records the text before answering, so an attempt that the clipboard refuses is counted as
    // well.
    d.copyText = [this](std::string_view t) {
      std::lock_guard l(mu);
      texts.emplace_back(t);
      return clipboardFree;
    };
    d.copyPNG = [this](std::string_view png) -> Status {
      std::lock_guard l(mu);
      pngs.emplace_back(png);
      if (!clipboardFree) return fail("ocupada");
      return {};
    };
    d.copyFiles = [this](const std::vector<std::string>& p) {
      std::lock_guard l(mu);
      fileLists.push_back(p);
      return clipboardFree;
    };
    d.pickFolder = [this](const std::string& title) {
      std::lock_guard l(mu);
      titles.push_back(title);
      return picked;
    };
    // On failure the stored state stays as it was, which the last autostart check depends on.
    d.setAutostart = [this](bool on) -> Status {
      if (!runKeyOpens) return fail("não consegui abrir a configuração de inicialização do Windows");
      autostart = on;
      return {};
    };
    d.autostartOn = [this] { return autostart; };

    auto port = test::bindAnyPort(server, root);
    ASSERT_TRUE(port) << port.error();
    // The routes are registered before the server starts to serve. They share the one d by
    // reference, so they see the current switches.
    server.route("/api/clipboard/text", [this](Call& c) { handleClipboardText(c, d); });
    server.route("/api/clipboard/files", [this](Call& c) { handleClipboardFiles(c, d); });
    server.route("/api/clipboard/png", [this](Call& c) { handleClipboardPNG(c, d); });
    server.route("/api/desktop/png", [this](Call& c) { handleDesktopPNG(c, d); });
    server.route("/api/desktop/reveal", [this](Call& c) { handleDesktopReveal(c, d); });
    server.route("/api/pickfolder", [this](Call& c) { handlePickFolder(c, d); });
    server.route("/api/print/autostart", [this](Call& c) { handlePrintAutostart(c, d); });
    server.serve();
    cli = std::make_unique<httplib::Client>("127.0.0.1", *port);
    // 80 MB bodies under Wine take a while to store.
    cli->set_read_timeout(std::chrono::seconds(120));
    cli->set_write_timeout(std::chrono::seconds(120));
  }
  // Stops the server while the members that its handlers use still exist.
  void TearDown() override { server.stop(); }
  // Every request needs the token. It is joined with "&" when the path already has a query:
  // "/api/desktop/png?name=x" becomes "/api/desktop/png?name=x&t=...".
  std::string url(const std::string& path) const {
    return path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + server.token();
  }
  httplib::Result post(const std::string& path, const std::string& body,
                       const char* type = "application/octet-stream") {
    return cli->Post(url(path).c_str(), body, type);
  }
  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
  // lost connection or a body that is not JSON gives a null Json, which equals none of the
  // expected objects.
  Json answer(const httplib::Result& r) {
    EXPECT_TRUE(r);
    if (!r) return Json();
    EXPECT_EQ(r->status, 200) << r->body;
    return jsonParse(r->body).value_or(Json());
  }

  std::string root, desk;
  bool desktopKnown = true, clipboardFree = true, runKeyOpens = true, autostart = false;
  std::string picked;
  std::mutex mu;
  std::vector<std::string> texts, pngs, titles;
  std::vector<std::vector<std::string>> fileLists;
  test::RecordingLauncher launcher;
  FeatureDeps d;
  // Declared after the recorders and d, so it is destroyed before the things its handlers refer
  // to.
  ApiServer server;
  std::unique_ptr<httplib::Client> cli;
};

// Only the signature is that of a PNG. That the routes take it shows they pass the bytes on
// without decoding the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a damaged file";

TEST_F(FeatureRoutes, ClipboardTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(answer(post("/api/clipboard/text", "olá")), Json::parse(R"({"ok":true})"));
  // 1 MiB of "a" less one byte, then "ç": the limit falls inside the "ç".
  std::string big(1048575, 'a');
  big += "\xc3\xa7 e mais";
  EXPECT_EQ(answer(post("/api/clipboard/text", big)), Json::parse(R"({"ok":true})"));
  clipboardFree = false;
  EXPECT_EQ(answer(post("/api/clipboard/text", "")), Json::parse(R"({"ok":false})"));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "olá");
  // The half of "ç" that would still fit in 1,048,576 bytes is dropped, which leaves 1,048,575
  // bytes and valid UTF-8.
  EXPECT_EQ(texts[1], std::string(1048575, 'a'));
  EXPECT_EQ(texts[2], "");
}

TEST_F(FeatureRoutes, ClipboardFilesKeepsExistingFilesInTheNotebookInOrder) {
  ASSERT_TRUE(fs::writeFile(fs::join(fs::join(root, "assets"), "b.png"), "b"));
  ASSERT_TRUE(fs::writeFile(fs::join(root, "a.txt"), "a"));
  ASSERT_TRUE(fs::writeFile(fs::join(fs::dirName(root), "fora.txt"), "x"));
  // In turn: a folder, a missing file, a good file, a file that exists but lies outside the
  // notebook, a path whose leading slash is taken from the notebook's root, and a number. Two of
  // the six survive, in the order given.
  std::string body = R"({"paths": ["assets", "sumiu.png", "assets/b.png", "../fora.txt", "/a.txt", 7]})";
  EXPECT_EQ(answer(post("/api/clipboard/files", body, "application/json")), Json::parse(R"({"n":2,"ok":true})"));
  ASSERT_EQ(fileLists.size(), 1u);
  EXPECT_EQ(fileLists[0], (std::vector<std::string>{fs::join(fs::join(root, "assets"), "b.png"), fs::join(root, "a.txt")}));
  // Nothing usable: the clipboard is not touched.
  EXPECT_EQ(answer(post("/api/clipboard/files", R"({"Paths":["assets"]})")), Json::parse(R"({"n":0,"ok":false})"));
  EXPECT_EQ(answer(post("/api/clipboard/files", "não é json")), Json::parse(R"({"n":0,"ok":false})"));
  // Still the one list from the first request: an empty selection must not replace what the user
  // has on the clipboard.
  EXPECT_EQ(fileLists.size(), 1u);
  clipboardFree = false;
  // n counts the files found, even when the clipboard refuses them.
  EXPECT_EQ(answer(post("/api/clipboard/files", R"({"Paths":["a.txt"]})")), Json::parse(R"({"n":1,"ok":false})"));
}

// Names that Windows reads as devices, and segments it would trim, are never
// handed to the clipboard (natively they are plain files, made to be found).
TEST_F(FeatureRoutes, ClipboardFilesSkipsOddForms) {
  ASSERT_TRUE(fs::writeFile(fs::join(root, "a.txt"), "a"));
  // Created only where the separator is "/", because there these are ordinary names. The files
  // then exist, and it is their form that gets them refused, not their absence.
  if (fs::separator() == '/') {
    for (const char* f : {"aux", "CON.txt", "con .json", "COM\xC2\xB9.json", "LPT\xC2\xB2", "x.", "x "})
      ASSERT_TRUE(fs::writeFile(fs::join(root, f), "x")) << f;
  }
  std::string body = R"({"Paths": ["aux", "CON.txt", "con .json", "COM\u00b9.json", "lpt\u00b2", "x.", "x ", "a.txt"]})";
  EXPECT_EQ(answer(post("/api/clipboard/files", body, "application/json")), Json::parse(R"({"n":1,"ok":true})"));
  ASSERT_EQ(fileLists.size(), 1u);
  EXPECT_EQ(fileLists[0], (std::vector<std::string>{fs::join(root, "a.txt")}));
}

TEST_F(FeatureRoutes, ClipboardPngAnswersWhetherTheImageArrived) {
  EXPECT_EQ(answer(post("/api/clipboard/png", kPng)), Json::parse(R"({"ok":true})"));
  clipboardFree = false;
  // The error text of the failed copy is passed on to the page as it is.
  EXPECT_EQ(answer(post("/api/clipboard/png", kPng)), Json::parse(R"({"err":"ocupada","ok":false})"));
  ASSERT_EQ(pngs.size(), 2u);
  EXPECT_EQ(pngs[0], kPng);
}

TEST(DesktopStem, CleansTheNameAndAddsTheTime) {
  LocalTime t{2026, 4, 2, 21, 7, 3};
  struct Case {
    std::string name, stem;
  } cases[] = {
      {"a/b:c", "a-b-c 2026-04-02 21-07-03"},
      {"  mão boa \t", "mão boa 2026-04-02 21-07-03"},
      {"<>:\"/\\|?*\x01\x1f", "----------- 2026-04-02 21-07-03"},
      {"", "Quillmark print 2026-04-02 21-07-03"},
      {"   ", "Quillmark print 2026-04-02 21-07-03"},
      {std::string(80, 'x'), std::string(80, 'x') + " 2026-04-02 21-07-03"},
      {std::string(81, 'x'), "Quillmark print 2026-04-02 21-07-03"},
      {[] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "é"; return s; }() + " 2026-04-02 21-07-03"},
  };
  // The limit of 80 counts characters, not bytes: 80 "é" are 160 bytes and are kept. One character
  // more and the whole name gives way to the default instead of being cut. Forbidden and control
  // characters become one dash each, and blanks at the ends are trimmed.
  for (const Case& c : cases) EXPECT_EQ(desktopStem(c.name, t), c.stem) << c.name;
  EXPECT_EQ(desktopStem("x", {2026, 12, 31, 0, 0, 9}), "x 2026-12-31 00-00-09");
}

TEST_F(FeatureRoutes, DesktopPngNumbersNamesAndNeverOverwrites) {
  // A GET is refused before anything is stored.
  auto r = cli->Get(url("/api/desktop/png").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "use POST\n");

  const std::string stem = "a-b-c 2026-04-02 21-07-03";
  EXPECT_EQ(answer(post("/api/desktop/png?name=a/b:c", kPng)), (Json{{"file", stem + ".png"}, {"ok", true}}));
  EXPECT_EQ(fs::readFile(fs::join(desk, stem + ".png")).value_or(""), kPng);  // stored as it came
  // The same name and the same fixed time collide with the first file, so this one gets " (2)".
  EXPECT_EQ(answer(post("/api/desktop/png?name=a/b:c&show=1", kPng + "2")),
            (Json{{"file", stem + " (2).png"}, {"ok", true}}));
  // A single entry: the first request had no show=1 and opened nothing.
  EXPECT_EQ(launcher.take(), std::vector<std::string>{"select " + fs::join(desk, stem + " (2).png")});
  // Every number up to 99 taken: refused, nothing replaced.
  for (int n = 3; n <= 99; ++n)
    ASSERT_TRUE(fs::writeFile(fs::join(desk, stem + " (" + std::to_string(n) + ").png"), "do usuário"));
  // The plain name and (2) were taken by the two requests above, and the loop took 3 to 99.
  EXPECT_EQ(answer(post("/api/desktop/png?name=a/b:c", kPng)),
            Json::parse(R"({"err":"já existem arquivos demais com esse nome","ok":false})"));
  EXPECT_EQ(fs::readFile(fs::join(desk, stem + " (99).png")).value_or(""), "do usuário");
  EXPECT_EQ(fs::readFile(fs::join(desk, stem + ".png")).value_or(""), kPng);
}

TEST_F(FeatureRoutes, DesktopPngRefusals) {
  const Json invalid = Json::parse(R"({"err":"imagem inválida","ok":false})");
  EXPECT_EQ(answer(post("/api/desktop/png", "")), invalid);
  EXPECT_EQ(answer(post("/api/desktop/png", "\x89PNG\r\n")), invalid);  // 7 bytes
  EXPECT_EQ(answer(post("/api/desktop/png", "GIF89a....")), invalid);
  // The signature and text come on top of a full limit's worth of bytes, so the body is over it.
  // The raw string needs its own delimiter because the message contains a parenthesis followed by
  // a quote, which would end a plain one.
  EXPECT_EQ(answer(post("/api/desktop/png", kPng + std::string(kPngBodyLimit, 'x'))),
            Json::parse(R"j({"err":"imagem grande demais (mais de 80 MB)","ok":false})j"));
  // A Desktop that cannot be written: the system's error text.
  desk = fs::join(root, "não existe");
  Json j = answer(post("/api/desktop/png", kPng));
  EXPECT_EQ(j["ok"], false);
  // The wording depends on the system, so only its presence is checked.
  EXPECT_FALSE(j.value("err", "").empty());
  // The real Desktop is still empty, so none of the refused bodies left a file behind.
  auto files = fs::listDir(fs::join(root, "Desktop"));
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST_F(FeatureRoutes, RevealSelectsTheLastElementInTheDesktop) {
  struct Case {
    std::string query;
    std::string selected;  // "" for 400 "nada"
  } cases[] = {
      {"x.png", "x.png"},
      {"..\\..\\windows\\evil.png", "evil.png"},
      {"a/b/c d,e.png", "c d,e.png"},
      {"\"x\" /root,C:\\ & calc.png", " & calc.png"},
      {"a/", ""},
      {"..", ""},
      {".", ""},
      {"", ""},
  };
  // Both "/" and "\" end an element, and only what follows the last one counts:
  // "..\..\windows\evil.png" selects evil.png inside the Desktop. If nothing is left, or only dots
  // as in "..", the answer is 400 and the launcher is not called.
  for (const Case& c : cases) {
    auto r = cli->Get(url("/api/desktop/reveal?file=" + httplib::detail::encode_query_param(c.query)).c_str());
    ASSERT_TRUE(r);
    if (c.selected.empty()) {
      EXPECT_EQ(r->status, 400) << c.query;
      EXPECT_EQ(r->body, "nada\n");
      EXPECT_TRUE(launcher.take().empty());
    } else {
      EXPECT_EQ(r->status, 200) << c.query;
      EXPECT_EQ(launcher.take(), std::vector<std::string>{"select " + fs::join(desk, c.selected)}) << c.query;
    }
  }
  // With no known Desktop even a good name is refused.
  desktopKnown = false;
  auto r = cli->Get(url("/api/desktop/reveal?file=x.png").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST_F(FeatureRoutes, PickFolderAndAutostart) {
  picked = "C:\\Users\\Zé\\Prints";
  EXPECT_EQ(answer(cli->Get(url("/api/pickfolder").c_str())), (Json{{"path", picked}}));
  // An empty choice is still a normal answer with status 200 and an empty path.
  picked = "";
  EXPECT_EQ(answer(cli->Get(url("/api/pickfolder").c_str())), (Json{{"path", ""}}));
  EXPECT_EQ(titles.front(), "Escolha a pasta do PC onde o Quillmark também vai salvar uma cópia");

  // The key is accepted as "on" and as "On".
  EXPECT_EQ(answer(post("/api/print/autostart", R"({"on":true})")), Json::parse(R"({"autostart":true,"ok":true})"));
  EXPECT_EQ(answer(post("/api/print/autostart", R"({"On":false})")), Json::parse(R"({"autostart":false,"ok":true})"));
  autostart = true;
  runKeyOpens = false;
  // The answer reports the state read back afterwards and not the one asked for: off was
  // requested, the change failed, and autostart is still true.
  EXPECT_EQ(answer(post("/api/print/autostart", R"({"On":false})")), Json::parse(R"({"autostart":true,"ok":false})"));
}

}  // namespace
}  // namespace qm
