/*
 * Checks the choices made before WebView2 starts: which loader library to use or download, which
 * environment variables to set, and how addresses and error codes are written. The functions get
 * their view of disk and environment through callbacks, so the tables below supply both without
 * touching the machine.
 */
#include "host/webview2_core.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/fs.h"

namespace qm {

TEST(WebView2Core, LoaderPlacesInOrder) {
  const std::string prog = "P", data = "D";
  // Expected paths use the platform's own separator, so the test holds on Windows and elsewhere.
  const std::string s(1, fs::separator());
  const std::string beside = "P" + s + "app" + s + "bin" + s + "WebView2Loader.dll";
  const std::string inData = "D" + s + "WebView2Loader.dll";
  struct Case {
    std::set<std::string> present;
    std::string path;
    bool download;
  } cases[] = {
      {{beside, inData}, beside, false},  // the notebook's own loader wins over a downloaded one
      {{beside}, beside, false},
      {{inData}, inData, false},
      {{}, inData, true},  // nothing: download into the data folder
  };
  for (const Case& c : cases) {
    // With no loader present, the path is the place the download should go, so it is meaningful in
    // both outcomes.
    LoaderChoice got = chooseLoader(prog, data, [&](const std::string& p) { return c.present.count(p) > 0; });
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.download, c.download) << c.path;
  }
}

TEST(WebView2Core, BrowserEnvironmentKeepsAPresetArgumentList) {
  const std::string defaults =
      "--disable-features=msSmartScreenProtection,Translate,msWebOOUI,msPdfOOUI,msEdgeTranslate "
      "--disable-background-timer-throttling --autoplay-policy=no-user-gesture-required --disk-cache-size=268435456";
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::map<std::string, std::string> env;
    Vars want;
  } cases[] = {
      {{}, {{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF0B0F0C"}, {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", defaults}}},
      {{{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", ""}},
       {{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF0B0F0C"}, {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", defaults}}},
      // The user's own list stays; the background colour is always ours.
      {{{"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--lang=pt-BR"}, {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FFFFFFFF"}},
       {{"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF0B0F0C"}}},
  };
  for (const Case& c : cases) {
    // An unset variable and one set to an empty string both read as empty here, which is why the
    // second case still gets the default arguments.
    auto get = [&](const char* k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    };
    // The result is an ordered list of variables to set. A preset argument list is respected by
    // leaving that variable out, not by repeating its value.
    EXPECT_EQ(browserEnvironment(get), c.want);
  }
}

TEST(WebView2Core, ResultCodesAndAddresses) {
  struct Case {
    std::uint32_t hr;
    const char* text;
  } codes[] = {{0x80004005u, "0x80004005"}, {0x80070002u, "0x80070002"}, {0, "0x0"}, {0x1u, "0x1"},
               {0x8007139Fu, "0x8007139f"}};
  // Lower-case hexadecimal without padding, so 1 gives "0x1" and not eight digits.
  for (const Case& c : codes) EXPECT_EQ(hrText(c.hr), c.text);

  // A base address may end in a slash or not; the joined address has exactly one there, and a path
  // such as "/x" is kept.
  EXPECT_EQ(loaderPackageURL("https://127.0.0.1:9"), "https://127.0.0.1:9/api/v2/package/Microsoft.Web.WebView2");
  EXPECT_EQ(loaderPackageURL("https://g.test/x/"), "https://g.test/x/api/v2/package/Microsoft.Web.WebView2");
  EXPECT_EQ(webviewUserData("D"), "D" + std::string(1, fs::separator()) + "WebView2");

  // Letter case is ignored, but the whole entry name must match: another architecture, an added
  // suffix, a leading slash or backslashes are all refused.
  for (const char* yes : {"runtimes/win-x64/native/WebView2Loader.dll", "RUNTIMES/WIN-X64/NATIVE/WEBVIEW2LOADER.DLL"})
    EXPECT_TRUE(isLoaderEntry(yes)) << yes;
  for (const char* no : {"runtimes/win-x86/native/WebView2Loader.dll", "runtimes/win-x64/native/WebView2Loader.dll.bak",
                         "/runtimes/win-x64/native/WebView2Loader.dll", "runtimes\\win-x64\\native\\WebView2Loader.dll",
                         "WebView2Loader.dll", ""})
    EXPECT_FALSE(isLoaderEntry(no)) << no;
}

}  // namespace qm
