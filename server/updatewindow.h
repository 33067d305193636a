#pragma once
// The update window: for 20 minutes after the page posts an accepted signed
// manifest to "/api/update/allow", the write sandbox lets exactly the listed
// program files through, each with its signed SHA-256.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/http.h"
#include "server/updatesig.h"

namespace qm {

class UpdateWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kLength{20};

  // Replaces the allow-list whole and opens the window for 20 minutes from now.
  void open(std::map<std::string, std::string> allowed, Clock::time_point now);
  // The hash allowed for a normalised path, when the window is open at now.
  std::optional<std::string> allowedHash(const std::string& normalisedPath, Clock::time_point now) const;

 private:
  mutable std::mutex updateMu;
  std::map<std::string, std::string> updateAllowed;  // guarded by updateMu
  std::optional<Clock::time_point> updateWindowEnd;  // guarded by updateMu
};

// The program's one window.
UpdateWindow& updateWindow();

// The lower-case hexadecimal SHA-256 allowed for a normalised program path
// ("app/main.js"), taken under the window's lock together with the expiry
// test; nullopt when the path is absent or the window is closed or expired.
std::optional<std::string> updateAllowedHash(const std::string& normalisedPath);

struct UpdateAllowConfig {
  UpdateKey key;
  std::string dataDir;  // holds "versao-instalada.txt"
  UpdateWindow* window = nullptr;
  std::function<UpdateWindow::Clock::time_point()> now = [] { return UpdateWindow::Clock::now(); };
};

// "/api/update/allow": body {"Payload", "Sig"}, read up to 1 MiB.
void handleUpdateAllow(Call& c, const UpdateAllowConfig& cfg);

}  // namespace qm
