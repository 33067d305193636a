#pragma once
// The web view host's decisions without Win32: where the loader library is
// taken from, the process environment the embedded browser starts with, how
// result codes are written in the log, and the loader package's address.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

inline constexpr const char* kLoaderName = "WebView2Loader.dll";
inline constexpr const char* kPreparingTitle = "Quillmark — preparando na primeira vez…";
inline constexpr const char* kLoaderEntry = "runtimes/win-x64/native/WebView2Loader.dll";
inline constexpr const char* kLoaderPublisher = "Microsoft Corporation";

struct LoaderChoice {
  std::string path;       // the loader to bind, or where a download goes
  bool download = false;  // no loader was found: path is the data folder's place
};
// The loader beside the notebook ("app\bin") wins over the data folder's;
// with neither, the data folder's place is where the download goes.
LoaderChoice chooseLoader(const std::string& programDir, const std::string& dataDir,
                          const std::function<bool(const std::string&)>& exists);

// The variables to set before the environment is created: the background
// colour always, the browser arguments only when the variable is unset or
// empty (a value the user set is kept).
std::vector<std::pair<std::string, std::string>> browserEnvironment(
    const std::function<std::string(const char*)>& getenv);

// The environment's user data folder: dataDir\WebView2.
std::string webviewUserData(const std::string& dataDir);

// A result code as the log writes it: "0x" and lowercase hexadecimal digits
// of the 32-bit value, no leading zeros.
std::string hrText(std::uint32_t hr);

// The package address on the gallery host ("scheme://host[:port]", a path
// prefix allowed): the latest version, no version in the path.
std::string loaderPackageURL(std::string_view galleryHost);

// The archive entry that holds the loader, compared without regard to case.
bool isLoaderEntry(std::string_view entryName);

}  // namespace qm
