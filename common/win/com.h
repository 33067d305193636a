#pragma once
// An owner for one reference to a COM object declared by hand as a record
// whose first field is its function table (`vtbl`), as the web view's and the
// speech runtime's interfaces are.
#include <windows.h>

#include <utility>

namespace qm {

// Owns one reference. ComPtr::ref takes a new reference to an object the
// caller only borrows (an argument of a callback); the constructor adopts
// one the caller already owns (an out parameter).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopt) : p_(adopt) {}
  static ComPtr ref(T* p) {
    if (p) p->vtbl->AddRef(p);
    return ComPtr(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->vtbl->AddRef(p_);
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: drops the current reference first.
  T** put() {
    reset();
    return &p_;
  }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->vtbl->Release(p);
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qm
