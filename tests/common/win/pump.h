#pragma once
// Runs the calling thread's message loop until cond holds or the time is up,
// for tests that drive real windows.
#include <windows.h>

#include <chrono>

namespace qm::test {

template <class F>
bool pumpUntil(F cond, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;  // a destroyed main window's quit message
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return cond();
}

}  // namespace qm::test
