#pragma once
// COM at the boundary to the web view: an owner for one reference to an
// object declared as a record with a function table (host/win/webview2.h),
// and callback objects of the handler shape whose work is a C++ callable.
#include <windows.h>

#include <atomic>
#include <functional>
#include <new>
#include <utility>

#include "host/win/webview2.h"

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

// A handler object (IUnknown and Invoke(first, second)) that runs fn. It is
// reference counted: whoever registers it (the web view, for an event) keeps
// it alive, and the last Release frees it together with what fn captured.
// QueryInterface answers the object itself for every interface.
template <class A, class B>
class ComCallback {
 public:
  using Fn = std::function<HRESULT(A, B)>;
  using Iface = wv2::Handler<A, B>;

  // A new handler with one reference, owned by the returned pointer.
  static ComPtr<Iface> make(Fn fn) {
    auto* self = new (std::nothrow) ComCallback(std::move(fn));
    return ComPtr<Iface>(self ? &self->iface_ : nullptr);
  }

 private:
  explicit ComCallback(Fn fn) : fn_(std::move(fn)) { iface_.vtbl = &kTable; }
  static ComCallback* from(Iface* i) { return reinterpret_cast<ComCallback*>(i); }

  static HRESULT STDMETHODCALLTYPE queryInterface(Iface* i, REFIID, void** out) {
    if (!out) return E_POINTER;
    *out = i;
    i->vtbl->AddRef(i);
    return S_OK;
  }
  static ULONG STDMETHODCALLTYPE addRef(Iface* i) { return ++from(i)->refs_; }
  static ULONG STDMETHODCALLTYPE release(Iface* i) {
    ULONG n = --from(i)->refs_;
    if (n == 0) delete from(i);
    return n;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Iface* i, A a, B b) {
    try {
      return from(i)->fn_(a, b);
    } catch (...) {
      return S_OK;  // nothing may throw into the web view
    }
  }

  static constexpr wv2::HandlerVtbl<A, B> kTable{queryInterface, addRef, release, invoke};

  Iface iface_;  // first: the object's address is the interface's
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

}  // namespace qm
