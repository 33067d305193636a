// The web view host for real under Windows (Wine), with the test loader of
// tests/fakes/fakewebview2.cpp in the notebook's "app\bin": the whole COM
// road from the loader to the navigation, each failure's log line and the
// way it reaches the browser fallback. Messages the host posts to the main
// window are caught here; the fallback itself is the end-to-end tests' part.
#include "host/win/webview2host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

#include "capture/printconfig.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/utf.h"
#include "host/win/mainwindow.h"
#include "tests/host/win/pump.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::pumpUntil;

std::string winPath(std::string unix) {
  for (char& c : unix)
    if (c == '/') c = '\\';
  return "Z:" + unix;
}

std::mutex seenMu;
std::vector<unsigned> posted;
std::vector<std::string> logged;
int fallbacks = 0;

bool recordPost(unsigned msg, std::uintptr_t, std::intptr_t) {
  std::lock_guard l(seenMu);
  posted.push_back(msg);
  return true;
}

class WebViewHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = fs::join(::testing::TempDir(), "qm-webview");
    logSetHook([](const std::string& line) {
      std::lock_guard l(seenMu);
      logged.push_back(line.substr(9, line.size() - 10));  // without the time and the line feed
    });
  }
  void SetUp() override {
    app().engineMode = Engine::starting;
    app().pageURL = "http://127.0.0.1:47821/Quillmark.html?t=0123456789abcdef0123456789abcdef";
    useFolders("ok");
    loadPrintConfig();
    hwnd = createWindow(false);
    ASSERT_TRUE(hwnd);
    setMainPoster(recordPost);
    webview2ResetForTest([] { ++fallbacks; });
    std::lock_guard l(seenMu);
    posted.clear();
    logged.clear();
    fallbacks = 0;
  }
  void TearDown() override {
    webview2ResetForTest(nullptr);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    pumpUntil([] { return false; }, 30ms);
  }

  // A notebook folder and a data folder of their own per loader variant, so
  // that each variant is a library of its own.
  void useFolders(const std::string& name) {
    app().programDir = fs::join(root, name);
    app().dataDir = fs::join(fs::join(root, name), "dados");
    ASSERT_TRUE(fs::makeDirs(fs::join(fs::join(app().programDir, "app"), "bin")));
    ASSERT_TRUE(fs::makeDirs(app().dataDir));
    loader = fs::join(fs::join(fs::join(app().programDir, "app"), "bin"), "WebView2Loader.dll");
  }
  void installLoader(const char* fake) {
    auto dll = fs::readFile(winPath(QM_FAKES_DIR "/") + fake);
    ASSERT_TRUE(dll) << dll.error();
    if (!fs::exists(loader)) ASSERT_TRUE(fs::writeFile(loader, *dll));
  }
  void configure(const std::string& cfg) {
    ASSERT_TRUE(fs::writeFile(loader + ".cfg", cfg));
    (void)fs::remove(loader + ".calls");
    (void)fs::remove(loader + ".cmd");
  }
  std::vector<json> calls() {
    std::vector<json> out;
    auto text = fs::readFile(loader + ".calls");
    if (!text) return out;
    size_t p = 0;
    while (p < text->size()) {
      size_t e = text->find('\n', p);
      if (e == std::string::npos) break;
      out.push_back(json::parse(text->substr(p, e - p)));
      p = e + 1;
    }
    return out;
  }
  std::vector<json> callsNamed(const std::string& name) {
    std::vector<json> out;
    for (auto& c : calls())
      if (c["call"] == name) out.push_back(c);
    return out;
  }
  bool wasPosted(unsigned msg) {
    std::lock_guard l(seenMu);
    return std::find(posted.begin(), posted.end(), msg) != posted.end();
  }
  bool wasLogged(const std::string& line) {
    std::lock_guard l(seenMu);
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  }
  std::string title() {
    wchar_t buf[256];
    int n = GetWindowTextW(hwnd, buf, 256);
    return narrow(std::wstring_view(buf, n));
  }
  // The preparation as start-up runs it, then the start the main window runs
  // on msgStartWebView.
  void prepareAndStart() {
    prepareWebView2();
    ASSERT_TRUE(wasPosted(msgStartWebView));
    startWebView2();
  }

  static inline std::string root;
  HWND hwnd = nullptr;
  std::string loader;
};

TEST_F(WebViewHost, TheLoaderBesideTheNotebookShowsThePage) {
  installLoader("fakewebview2.dll");
  configure("");
  // A downloaded loader in the data folder does not win over the notebook's own.
  ASSERT_TRUE(fs::writeFile(fs::join(app().dataDir, "WebView2Loader.dll"), "not a library"));
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  prepareAndStart();
  EXPECT_TRUE(wasLogged("carregador do navegador: " + loader));
  EXPECT_EQ(title(), "Quillmark");
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 5s));
  EXPECT_EQ(app().engineMode.load(), Engine::webview2);
  EXPECT_TRUE(webviewEnv() && mainWebView() && mainWebViewController());
  EXPECT_EQ(fallbacks, 0);
  EXPECT_FALSE(wasPosted(msgWebViewFailed));

  auto env = callsNamed("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_TRUE(env[0]["browserFolder"].is_null());
  EXPECT_EQ(env[0]["userDataFolder"], fs::join(app().dataDir, "WebView2"));
  EXPECT_EQ(env[0]["options"], false);
  EXPECT_EQ(env[0]["env"]["WEBVIEW2_DEFAULT_BACKGROUND_COLOR"], "FF0B0F0C");
  EXPECT_EQ(env[0]["env"]["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"],
            "--disable-features=msSmartScreenProtection,Translate,msWebOOUI,msPdfOOUI,msEdgeTranslate "
            "--disable-background-timer-throttling --autoplay-policy=no-user-gesture-required "
            "--disk-cache-size=268435456");

  // The road in its order, on the main view (view 1).
  RECT client;
  GetClientRect(hwnd, &client);
  std::vector<std::string> road;
  for (auto& c : calls()) {
    std::string name = c["call"];
    if (name == "put_Bounds") {
      EXPECT_EQ(c["rect"], json({client.left, client.top, client.right, client.bottom}));
    } else if (name == "Navigate") {
      EXPECT_EQ(c["uri"], app().pageURL);
    } else if (name.starts_with("put_Is") || name.starts_with("put_Are")) {
      EXPECT_EQ(c["value"], name == "put_IsVisible") << name;
    } else if (name == "MoveFocus") {
      EXPECT_EQ(c["reason"], 0);
    } else if (name == "CreateCoreWebView2Controller") {
      EXPECT_EQ(c["parent"], "QuillmarkWnd");
    }
    road.push_back(name);
  }
  EXPECT_EQ(road, (std::vector<std::string>{
                      "CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                      "put_IsStatusBarEnabled", "put_AreDevToolsEnabled", "put_IsPasswordAutosaveEnabled",
                      "put_IsGeneralAutofillEnabled", "put_Bounds", "put_IsVisible", "Navigate", "MoveFocus"}));

  // The view follows the window, and the final close closes it.
  SetWindowPos(hwnd, nullptr, 0, 0, 900, 640, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(hwnd, &client);
  auto bounds = callsNamed("put_Bounds");
  EXPECT_EQ(bounds.back()["rect"], json({client.left, client.top, client.right, client.bottom}));
  mainCore().finalClose();
  EXPECT_EQ(callsNamed("Close").size(), 1u);
  EXPECT_FALSE(mainWebView());
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WebViewHost, APresetArgumentListIsKept) {
  installLoader("fakewebview2.dll");
  configure("");
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--lang=pt-BR");
  prepareAndStart();
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 5s));
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
  auto env = callsNamed("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["env"]["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], "--lang=pt-BR");
}

TEST_F(WebViewHost, EachFailureLogsAndFallsBack) {
  installLoader("fakewebview2.dll");
  struct Case {
    const char* cfg;
    const char* line;
    bool atOnce;  // the fallback is called directly, not through msgWebViewFailed
  } cases[] = {
      {"CreateEnvironment=0x80070002", "CreateEnvironment hr= 0x80070002", true},
      {"environment=0x80004005", "environment hr= 0x80004005", false},
      {"nullEnvironment=1", "environment hr= 0x0", false},
      {"CreateController=0x80070057", "CreateController hr= 0x80070057", false},
      {"controller=0x8007139f", "controller hr= 0x8007139f", false},
      {"nullController=1", "controller hr= 0x0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    webview2ResetForTest([] { ++fallbacks; });
    {
      std::lock_guard l(seenMu);
      posted.clear();
      logged.clear();
      fallbacks = 0;
    }
    configure(c.cfg);
    prepareAndStart();
    ASSERT_TRUE(pumpUntil([&] { return wasLogged(c.line); }, 5s));
    if (c.atOnce) {
      EXPECT_EQ(fallbacks, 1);
    } else {
      EXPECT_TRUE(pumpUntil([&] { return wasPosted(msgWebViewFailed); }, 2s));
      EXPECT_EQ(fallbacks, 0);
    }
    pumpUntil([] { return false; }, 100ms);  // nothing more comes
    EXPECT_FALSE(wasLogged("webview2 ok"));
    EXPECT_EQ(app().engineMode.load(), Engine::starting);
    EXPECT_TRUE(callsNamed("Navigate").empty());
  }
}

TEST_F(WebViewHost, SettingsTheViewDoesNotOffer) {
  installLoader("fakewebview2.dll");
  struct Case {
    const char* cfg;
    std::vector<std::string> puts;
  } cases[] = {
      {"noSettings4=1", {"put_IsStatusBarEnabled", "put_AreDevToolsEnabled"}},
      {"noSettings=1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    webview2ResetForTest([] { ++fallbacks; });
    {
      std::lock_guard l(seenMu);
      logged.clear();
    }
    configure(c.cfg);
    prepareAndStart();
    ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 5s));
    std::vector<std::string> puts;
    for (auto& call : calls()) {
      std::string name = call["call"];
      if (name.starts_with("put_Is") && name != "put_IsVisible") puts.push_back(name);
      if (name.starts_with("put_Are")) puts.push_back(name);
    }
    EXPECT_EQ(puts, c.puts);
    EXPECT_EQ(callsNamed("Navigate").size(), 1u);
  }
}

TEST_F(WebViewHost, ALoaderThatCannotServeFallsBackAtOnce) {
  struct Case {
    const char* folder;
    const char* fake;     // null: a file that is no library
    const char* logPart;  // part of the "loader:" line
  } cases[] = {
      {"garbage", nullptr, "loader: "},
      {"noexport", "fakewebview2-noexport.dll", "loader: CreateCoreWebView2EnvironmentWithOptions ausente em "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    useFolders(c.folder);
    if (c.fake)
      installLoader(c.fake);
    else
      ASSERT_TRUE(fs::writeFile(loader, "MZ but not really a library"));
    webview2ResetForTest([] { ++fallbacks; });
    {
      std::lock_guard l(seenMu);
      logged.clear();
      posted.clear();
      fallbacks = 0;
    }
    prepareAndStart();
    EXPECT_EQ(fallbacks, 1);
    std::lock_guard l(seenMu);
    auto line = std::find_if(logged.begin(), logged.end(), [&](auto& s) { return s.starts_with("loader: "); });
    ASSERT_NE(line, logged.end());
    EXPECT_TRUE(line->starts_with(c.logPart)) << *line;
    EXPECT_GT(line->size(), std::string("loader: ").size());
    EXPECT_EQ(app().engineMode.load(), Engine::starting);
  }
}

TEST_F(WebViewHost, AFirstRunFetchesAndAFailedFetchFallsBack) {
  useFolders("first-run");  // no loader anywhere: the build's closed gallery address
  prepareWebView2();
  EXPECT_EQ(title(), "Quillmark — preparando na primeira vez…");
  EXPECT_TRUE(wasPosted(msgWebViewFailed));
  EXPECT_FALSE(wasPosted(msgStartWebView));
  std::lock_guard l(seenMu);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(logged.back().starts_with("loader download: ")) << logged.back();
  EXPECT_FALSE(fs::exists(fs::join(app().dataDir, "WebView2Loader.dll")));
  EXPECT_FALSE(fs::exists(fs::join(app().dataDir, "WebView2Loader.dll.part")));
}

}  // namespace
}  // namespace qm
