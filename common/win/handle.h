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

// Text of a Win32 error code, without the trailing line break.
std::string win32ErrorText(DWORD code);

}  // namespace qm
