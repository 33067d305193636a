#include "host/win/instance.h"

#include <windows.h>

#include "common/messages.h"
#include "host/win/mainwindow.h"

namespace qm {

bool claimSingleInstance(const StartFlags& flags) {
  const wchar_t* name = L"Local\\QuillmarkLarkspire";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  DWORD err = GetLastError();
  // After an update the old instance may still be ending: up to 10 s.
  for (int i = 0; i < 40 && err == ERROR_ALREADY_EXISTS && flags.posUpdate; ++i) {
    if (mutex) CloseHandle(mutex);
    Sleep(250);
    mutex = CreateMutexW(nullptr, FALSE, name);
    err = GetLastError();
  }
  if (err != ERROR_ALREADY_EXISTS) return true;  // held (or unavailable) until the process ends

  HWND other = FindWindowW(kMainClass, nullptr);
  if (!other) return false;
  if (flags.memotab) {
    AllowSetForegroundWindow(ASFW_ANY);
    PostMessageW(other, msgOpenMemotab, 0, 0);
    return false;
  }
  // This process was just started by the user and may take the foreground:
  // it lets the running instance take it when that one shows its window.
  AllowSetForegroundWindow(ASFW_ANY);
  PostMessageW(other, msgShowMain, 0, 0);
  // Only a window the user can see (a minimised one counts) is restored from
  // here. A hidden one is the running instance's to show: in the browser
  // fallback it stays hidden, in the tray or Memotab-only mode that instance
  // brings it forward on msgShowMain.
  if (IsWindowVisible(other)) {
    ShowWindow(other, SW_RESTORE);
    SetForegroundWindow(other);
  }
  return false;
}

}  // namespace qm
