#pragma once
// Process-wide state shared by the host, the server and the capture code.
// Everything that is read across threads is atomic or fixed before the
// server starts.
#include <atomic>
#include <cstdint>
#include <string>

namespace qm {

inline constexpr const char* kVersion = "2.3.0";
inline constexpr const char* kPageName = "Quillmark.html";

enum class Engine : int { starting, webview2, edge };

// "iniciando", "webview2" or "edge".
const char* engineText(Engine e);

struct AppState {
  std::string programDir;  // folder of the executable; fixed before the server starts
  std::string dataDir;     // %LOCALAPPDATA%\Quillmark; fixed before the server starts
  std::string pageURL;     // the page address with the token; fixed before the main window exists
  std::atomic<Engine> engineMode{Engine::starting};
  std::atomic<bool> quitting{false};
  std::atomic<bool> trayShown{false};
  std::atomic<bool> memotabMode{false};
  std::atomic<std::uintptr_t> mainWnd{0};  // HWND of the main window, 0 before it exists

  std::string engineModeText() const { return engineText(engineMode.load()); }
};

AppState& app();

}  // namespace qm
