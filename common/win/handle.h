#pragma once
// Small RAII owners for Win32 handles, one per kind.
#include <windows.h>

#include <string>
#include <utility>

namespace qm {

// A kernel handle closed with CloseHandle (INVALID_HANDLE_VALUE and null are empty).
class AutoHandle {
 public:
  AutoHandle() = default;
  explicit AutoHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;
  AutoHandle(AutoHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  AutoHandle& operator=(AutoHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  ~AutoHandle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A GDI object deleted with DeleteObject.
template <class T>
class ScopedGdiObj {
 public:
  explicit ScopedGdiObj(T obj = nullptr) : obj_(obj) {}
  ScopedGdiObj(const ScopedGdiObj&) = delete;
  ScopedGdiObj& operator=(const ScopedGdiObj&) = delete;
  ~ScopedGdiObj() {
    if (obj_) DeleteObject(obj_);
  }
  T get() const { return obj_; }
  T release() { return std::exchange(obj_, nullptr); }

 private:
  T obj_;
};

// A window's (or, for null, the screen's) device context from GetDC.
class WindowDC {
 public:
  explicit WindowDC(HWND h = nullptr) : h_(h), dc_(GetDC(h)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() {
    if (dc_) ReleaseDC(h_, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HWND h_;
  HDC dc_;
};

// A memory device context from CreateCompatibleDC, deleted with DeleteDC.
class MemoryDC {
 public:
  explicit MemoryDC(HDC like) : dc_(CreateCompatibleDC(like)) {}
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  ~MemoryDC() {
    if (dc_) DeleteDC(dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Selects an object into a device context and puts the previous one back.
class SelectIn {
 public:
  SelectIn(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  SelectIn(const SelectIn&) = delete;
  SelectIn& operator=(const SelectIn&) = delete;
  ~SelectIn() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  explicit operator bool() const { return old_ && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A module loaded with LoadLibrary, freed with FreeLibrary.
class AutoModule {
 public:
  explicit AutoModule(HMODULE m = nullptr) : m_(m) {}
  AutoModule(const AutoModule&) = delete;
  AutoModule& operator=(const AutoModule&) = delete;
  ~AutoModule() {
    if (m_) FreeLibrary(m_);
  }
  HMODULE get() const { return m_; }
  HMODULE release() { return std::exchange(m_, nullptr); }

 private:
  HMODULE m_;
};

// A popup menu destroyed on every way out (its submenus with it).
class AutoMenu {
 public:
  explicit AutoMenu(HMENU m = nullptr) : m_(m) {}
  AutoMenu(const AutoMenu&) = delete;
  AutoMenu& operator=(const AutoMenu&) = delete;
  ~AutoMenu() {
    if (m_) DestroyMenu(m_);
  }
  HMENU get() const { return m_; }
  HMENU release() { return std::exchange(m_, nullptr); }

 private:
  HMENU m_;
};

// Text of a Win32 error code, without the trailing line break.
std::string win32ErrorText(DWORD code);

}  // namespace qm
