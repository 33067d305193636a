#include <windows.h>

#include "capture/autostart.h"

namespace qm {

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Closes the key on every way out.
struct RegKey {
  HKEY h = nullptr;
  ~RegKey() {
    if (h) RegCloseKey(h);
  }
};
}  // namespace

bool autostartOn() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS) return false;
  return RegQueryValueExW(key.h, L"Quillmark", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace qm
