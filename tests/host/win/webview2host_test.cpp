// The web view host for real under Windows (Wine), with the test loader of
// tests/fakes/fakewebview2.cpp in the notebook's "app\bin": the whole COM
// road from the loader to the navigation, each failure's log line and the
// way it reaches the browser fallback. Messages the host posts to the main
// window are caught here; the fallback itself is the end-to-end tests' part.
#include "common/hooks.h"
#include "host/win/webview2host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "capture/print/printconfig.h"
#include "common/appstate.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/messages.h"
#include "common/utf.h"
#include "host/win/mainwindow.h"
#include "host/win/popups.h"
#include "host/win/tasks.h"
#include "tests/common/win/pump.h"
#include "tests/host/win/loaderchannel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::pumpUntil;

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
    // A folder per run: a loader library from an earlier run must not stay in place.
    root = fs::join(::testing::TempDir(), "qm-webview-" + std::to_string(GetCurrentProcessId()));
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
    commonHooks().postMain = recordPost;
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
  void installLoader(const char* fake) { test::installFakeLoader(loader, fake, true); }
  void configure(const std::string& cfg) { test::configureFakeLoader(loader, cfg); }
  std::vector<json> calls() { return test::loaderCalls(loader); }
  std::vector<json> callsNamed(const std::string& name) { return test::loaderCalls(loader, name); }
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
  prepareWebView2();
  EXPECT_EQ(title(), "Quillmark");  // no download: the title never changed
  ASSERT_TRUE(wasPosted(msgStartWebView));
  // The title a first run's download put up goes when the view starts.
  SetWindowTextW(hwnd, wide("Quillmark — preparando na primeira vez…").c_str());
  startWebView2();
  EXPECT_TRUE(wasLogged("carregador do navegador: " + loader));
  EXPECT_EQ(title(), "Quillmark");
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 30s));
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

  // The road in its order, on the main view (view 1). The navigation's
  // start is the fake's event, raised later from the message loop: once it
  // has come the road is complete.
  ASSERT_TRUE(pumpUntil([&] { return !callsNamed("navigation-starting").empty(); }, 30s));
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
    } else if (name == "navigation-starting") {
      EXPECT_EQ(c["uri"], app().pageURL);
      EXPECT_EQ(c["user"], false);
      EXPECT_EQ(c["cancel"], false) << "the notebook's own page is let through";
    }
    road.push_back(name);
  }
  EXPECT_EQ(road, (std::vector<std::string>{
                      "CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                      "put_IsStatusBarEnabled", "put_AreDevToolsEnabled", "put_IsPasswordAutosaveEnabled",
                      "put_IsGeneralAutofillEnabled", "add_NewWindowRequested", "add_NavigationStarting",
                      "put_Bounds", "put_IsVisible", "Navigate", "MoveFocus", "navigation-starting"}));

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
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 30s));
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
    ASSERT_TRUE(pumpUntil([&] { return wasLogged(c.line); }, 30s));
    if (c.atOnce) {
      EXPECT_EQ(fallbacks, 1);
    } else {
      EXPECT_TRUE(pumpUntil([&] { return wasPosted(msgWebViewFailed); }, 30s));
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
    ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 30s));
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

// A loader whose imports are not all system DLLs is refused too: what it
// needs comes from System32, never from the notebook's "app\bin", where a
// library beside it could be anyone's.
TEST_F(WebViewHost, ALoaderThatCannotServeFallsBackAtOnce) {
  struct Case {
    const char* folder;
    const char* fake;     // null: a file that is no library
    const char* logPart;  // part of the "loader:" line
    const char* beside = nullptr;  // a library of the fakes put beside the loader
  } cases[] = {
      {"garbage", nullptr, "loader: "},
      {"noexport", "fakewebview2-noexport.dll", "loader: CreateCoreWebView2EnvironmentWithOptions ausente em "},
      {"privatedep", "fakewebview2-dep.dll", "loader: ", "fakeloaderdep.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    useFolders(c.folder);
    if (c.fake)
      installLoader(c.fake);
    else
      ASSERT_TRUE(fs::writeFile(loader, "MZ but not really a library"));
    if (c.beside) {
      auto dll = fs::readFile(test::winPath(QM_FAKES_DIR "/") + c.beside);
      ASSERT_TRUE(dll);
      ASSERT_TRUE(fs::writeFile(fs::join(fs::join(fs::join(app().programDir, "app"), "bin"), c.beside), *dll));
    }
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

// The preparation as start-up starts it: when it throws (memory, for one),
// the program still reaches the browser fallback.
TEST_F(WebViewHost, APreparationThatThrowsFallsBack) {
  startTask([] { throw std::bad_alloc(); }, "loader:", prepareWebView2Failed);
  EXPECT_TRUE(pumpUntil([&] { return wasPosted(msgWebViewFailed); }, 10s));
  EXPECT_TRUE(wasLogged("loader: std::bad_alloc"));
  EXPECT_FALSE(wasPosted(msgStartWebView));
}

// The road a popup takes, driven through the test loader's command file: a
// new-window request on the main view, held by its deferral while a second
// controller is made from the run's environment, then answered with the new
// view; the page's close request, its title and a script on that view.
TEST_F(WebViewHost, TheRunsEnvironmentServesAPopupsRoad) {
  installLoader("fakewebview2.dll");
  configure("");
  // This test plays the popup code itself: the program's own handlers stay off.
  struct Hooks {
    Hooks() { setHookingForTest(false); }
    ~Hooks() { setHookingForTest(true); }
  } hooksOff;
  prepareAndStart();
  ASSERT_TRUE(pumpUntil([&] { return wasLogged("webview2 ok"); }, 30s));
  ASSERT_TRUE(webviewEnv());

  HWND popup = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                               nullptr);
  ComPtr<wv2::ICoreWebView2Controller> popCtrl;
  ComPtr<wv2::ICoreWebView2> popView;
  std::string asked;
  UINT32 width = 0;
  BOOL hasPos = TRUE, hasSize = FALSE;
  auto onNew = ComCallback<wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*>::make(
      wv2::kNewWindowRequested, [&](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* a) -> HRESULT {
        LPWSTR uri = nullptr;
        a->vtbl->get_Uri(a, &uri);
        asked = narrow(uri ? uri : L"");
        CoTaskMemFree(uri);
        ComPtr<wv2::ICoreWebView2WindowFeatures> f;
        a->vtbl->get_WindowFeatures(a, f.put());
        f->vtbl->get_HasPosition(f.get(), &hasPos);
        f->vtbl->get_HasSize(f.get(), &hasSize);
        f->vtbl->get_Width(f.get(), &width);
        auto args = ComPtr<wv2::ICoreWebView2NewWindowRequestedEventArgs>::ref(a);
        ComPtr<wv2::ICoreWebView2Deferral> deferral;
        a->vtbl->GetDeferral(a, deferral.put());
        auto done = ComCallback<HRESULT, wv2::ICoreWebView2Controller*>::make(
            wv2::kControllerCompleted, [&, args, deferral](HRESULT hr, wv2::ICoreWebView2Controller* c) -> HRESULT {
              EXPECT_EQ(hr, S_OK);
              popCtrl = ComPtr<wv2::ICoreWebView2Controller>::ref(c);
              popCtrl->vtbl->get_CoreWebView2(popCtrl.get(), popView.put());
              args->vtbl->put_NewWindow(args.get(), popView.get());
              deferral->vtbl->Complete(deferral.get());
              return S_OK;
            });
        return webviewEnv()->vtbl->CreateCoreWebView2Controller(webviewEnv(), popup, done.get());
      });
  wv2::Token token{};
  ASSERT_EQ(mainWebView()->vtbl->add_NewWindowRequested(mainWebView(), onNew.get(), &token), S_OK);
  ASSERT_NO_FATAL_FAILURE(
      test::commandLoader(loader, "new-window\t1\t1\thttp://127.0.0.1:9/nota?tool=notepad\t-\t-\t150\t300"));
  ASSERT_TRUE(pumpUntil([&] { return !callsNamed("new-window-done").empty(); }, 30s));
  auto doneRec = callsNamed("new-window-done")[0];
  EXPECT_EQ(doneRec["newView"], 2);
  EXPECT_EQ(doneRec["handled"], false);
  EXPECT_EQ(asked, "http://127.0.0.1:9/nota?tool=notepad");
  EXPECT_FALSE(hasPos);
  EXPECT_TRUE(hasSize);
  EXPECT_EQ(width, 150u);
  EXPECT_EQ(callsNamed("new-window-raised")[0]["deferred"], true);
  auto created = callsNamed("CreateCoreWebView2Controller");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1]["parent"], "Static");
  EXPECT_EQ(callsNamed("Navigate").back(),
            json({{"call", "Navigate"}, {"view", 2}, {"uri", "http://127.0.0.1:9/nota?tool=notepad"}, {"by", "new-window"}}));

  // Close requests and titles come from the popup's view, as the sender.
  int closes = 0;
  std::string title;
  auto onClose = ComCallback<wv2::ICoreWebView2*, IUnknown*>::make(
      wv2::kWindowCloseRequested, [&](wv2::ICoreWebView2* sender, IUnknown*) {
        closes += sender == popView.get();
        return S_OK;
      });
  auto onTitle = ComCallback<wv2::ICoreWebView2*, IUnknown*>::make(
      wv2::kDocumentTitleChanged, [&](wv2::ICoreWebView2* sender, IUnknown*) {
        LPWSTR t = nullptr;
        sender->vtbl->get_DocumentTitle(sender, &t);
        title = narrow(t ? t : L"");
        CoTaskMemFree(t);
        return S_OK;
      });
  ASSERT_EQ(popView->vtbl->add_WindowCloseRequested(popView.get(), onClose.get(), &token), S_OK);
  ASSERT_EQ(popView->vtbl->add_DocumentTitleChanged(popView.get(), onTitle.get(), &token), S_OK);
  ASSERT_NO_FATAL_FAILURE(test::commandLoader(loader, "close-requested\t2\ntitle\t2\tNotas \u2063"));
  ASSERT_TRUE(pumpUntil([&] { return closes == 1 && !title.empty(); }, 30s));
  EXPECT_EQ(title, "Notas \u2063");
  bool scriptDone = false;
  auto onScript = ComCallback<HRESULT, LPCWSTR>::make(wv2::kExecuteScriptCompleted, [&](HRESULT hr, LPCWSTR) {
    scriptDone = hr == S_OK;
    return S_OK;
  });
  ASSERT_EQ(popView->vtbl->ExecuteScript(popView.get(), L"MF.save(true)", onScript.get()), S_OK);
  EXPECT_FALSE(scriptDone);  // completions come later, from the message loop
  ASSERT_TRUE(pumpUntil([&] { return scriptDone; }, 30s));
  EXPECT_EQ(callsNamed("ExecuteScript")[0]["script"], "MF.save(true)");
  DestroyWindow(popup);
}

// A handler that carries data lives as long as anyone holds it: the runtime
// may still hold a completion handler after its owner has gone, and Invoke
// must then find live data, not freed memory.
TEST(ComCallbackTest, LivesUntilItsLastHolderReleasesIt) {
  auto data = std::make_shared<int>(7);
  std::weak_ptr<int> watch = data;
  int seen = 0;
  auto owned = ComCallback<HRESULT, wv2::ICoreWebView2Controller*>::make(
      wv2::kControllerCompleted, [data, &seen](HRESULT hr, wv2::ICoreWebView2Controller*) {
        seen = *data + static_cast<int>(hr);
        return S_OK;
      });
  data.reset();
  ASSERT_TRUE(owned);
  auto* raw = owned.get();
  // The runtime takes its own reference, as it does for a pending completion.
  void* asked = nullptr;
  EXPECT_EQ(raw->vtbl->QueryInterface(raw, IID_IUnknown, &asked), S_OK);
  EXPECT_EQ(asked, raw);
  owned.reset();  // the owner is gone
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(raw->vtbl->Invoke(raw, 1, nullptr), S_OK);
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(raw->vtbl->Release(raw), 0u);  // the last holder
  EXPECT_TRUE(watch.expired());
}

// Each handler answers IUnknown and its own interface, and no other: not
// IMarshal, IAgileObject, an id nobody uses, nor another handler's id (the
// window-close and title handlers share a C++ type, not an id). A refusal
// leaves a null pointer and takes no reference.
TEST(ComCallbackTest, AnswersOnlyUnknownAndItsOwnInterface) {
  auto ok = [](auto...) { return S_OK; };
  // Held as IUnknown: every handler table starts with IUnknown's three entries.
  auto unknown = [](auto& owned) { return reinterpret_cast<IUnknown*>(owned.get()); };
  auto env = ComCallback<HRESULT, wv2::ICoreWebView2Environment*>::make(wv2::kEnvironmentCompleted, ok);
  auto ctrl = ComCallback<HRESULT, wv2::ICoreWebView2Controller*>::make(wv2::kControllerCompleted, ok);
  auto script = ComCallback<HRESULT, LPCWSTR>::make(wv2::kExecuteScriptCompleted, ok);
  auto nav = ComCallback<wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*>::make(
      wv2::kNavigationStarting, ok);
  auto newWin = ComCallback<wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*>::make(
      wv2::kNewWindowRequested, ok);
  auto close = ComCallback<wv2::ICoreWebView2*, IUnknown*>::make(wv2::kWindowCloseRequested, ok);
  auto title = ComCallback<wv2::ICoreWebView2*, IUnknown*>::make(wv2::kDocumentTitleChanged, ok);
  // Each handler with its id as the runtime's documentation spells it.
  struct Case {
    IUnknown* h;
    const GUID& iid;
    const char* text;
  } cases[] = {
      {unknown(env), wv2::kEnvironmentCompleted.iid, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
      {unknown(ctrl), wv2::kControllerCompleted.iid, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
      {unknown(script), wv2::kExecuteScriptCompleted.iid, "49511172-cc67-4bca-9923-137112f4c4cc"},
      {unknown(nav), wv2::kNavigationStarting.iid, "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
      {unknown(newWin), wv2::kNewWindowRequested.iid, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
      {unknown(close), wv2::kWindowCloseRequested.iid, "5c19e9e0-092f-486b-affa-ca8231913039"},
      {unknown(title), wv2::kDocumentTitleChanged.iid, "f5f2b923-953e-4042-9f95-f3a118e1afd4"},
  };
  const GUID imarshal = {0x00000003, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  const GUID iagile = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
  const GUID random = {0x7d1b5e02, 0x3a9c, 0x4f61, {0x8e, 0x27, 0x51, 0xc4, 0x0b, 0x9a, 0xd3, 0x6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    wchar_t text[40] = {};
    ASSERT_GT(StringFromGUID2(c.iid, text, 40), 0);
    EXPECT_EQ(asciiLower(narrow(text)), std::string("{") + c.text + "}");
    for (const GUID* yes : {&IID_IUnknown, &c.iid}) {
      void* out = nullptr;
      EXPECT_EQ(c.h->QueryInterface(*yes, &out), S_OK);
      EXPECT_EQ(out, c.h);
      if (out) c.h->Release();
    }
    std::vector<const GUID*> no = {&imarshal, &iagile, &random};
    for (const Case& other : cases)
      if (&other.iid != &c.iid) no.push_back(&other.iid);
    for (const GUID* iid : no) {
      void* out = &text;  // must come back null
      EXPECT_EQ(c.h->QueryInterface(*iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(c.h->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(c.h->AddRef(), 2u);  // only its owner's reference was left
    EXPECT_EQ(c.h->Release(), 1u);
  }
}

// ComPtr adopts an out parameter's reference and takes one of its own for a
// borrowed pointer; each is given back once.
TEST(ComCallbackTest, ComPtrCountsReferences) {
  auto h = ComCallback<HRESULT, LPCWSTR>::make(wv2::kExecuteScriptCompleted, [](HRESULT, LPCWSTR) { return S_OK; });
  auto* raw = h.get();
  {
    auto borrowed = ComPtr<wv2::ExecuteScriptCompletedHandler>::ref(raw);  // 2
    auto copy = borrowed;                                                  // 3
    ComPtr<wv2::ExecuteScriptCompletedHandler> moved(std::move(copy));    // still 3
    EXPECT_FALSE(copy);
    EXPECT_EQ(raw->vtbl->AddRef(raw), 4u);
    EXPECT_EQ(raw->vtbl->Release(raw), 3u);
  }
  EXPECT_EQ(raw->vtbl->AddRef(raw), 2u);  // only h's reference was left
  EXPECT_EQ(raw->vtbl->Release(raw), 1u);
}

}  // namespace
}  // namespace qm
