/*
 * Keeps start at login as a value in the current user's part of the registry, which needs no
 * administrator rights. Each call opens the key again and RegKey closes it on return, so nothing
 * is cached and a change made elsewhere is seen by the next call.
 */
#include <windows.h>

#include "capture/desk/autostart.h"
#include "common/utf.h"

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

// The Run key of the current user, for writing (KEY_WRITE) or reading (KEY_READ).
bool openRunKey(bool write, RegKey& key) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, write ? KEY_WRITE : KEY_READ, &key.h) == ERROR_SUCCESS;
}

std::string runningExe() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n is the length without the NUL, so this drops the unused rest; a failed call returns 0 and
  // gives an empty path.
  buf.resize(n);
  return narrow(buf);
}
}  // namespace

bool autostartOn() {
  RegKey key;
  if (!openRunKey(false, key)) return false;
  // With null for type, data and size, the call only tells whether the value exists.
  return RegQueryValueExW(key.h, L"Quillmark", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

Status setAutostart(bool on) {
  RegKey key;
  if (!openRunKey(true, key)) return fail("não consegui abrir a configuração de inicialização do Windows");
  RegDeleteValueW(key.h, L"Orvanel");
  if (!on) {
    RegDeleteValueW(key.h, L"Quillmark");
    return {};
  }
  std::wstring data = wide(autostartCommand(runningExe()));
  // The size is in bytes and includes the closing NUL: 10 characters give 22.
  LONG rc = RegSetValueExW(key.h, L"Quillmark", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return fail("não consegui ligar (código " + std::to_string(rc) + ")");
  return {};
}

}  // namespace qm
