#pragma once
// Callback objects of the web view's handler shape whose work is a C++
// callable.
#include <windows.h>

#include <atomic>
#include <functional>
#include <new>
#include <utility>

#include "common/win/com.h"
#include "host/win/webview2.h"

namespace qm {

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
