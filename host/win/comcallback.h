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
// QueryInterface answers IUnknown and the handler's own interface id, given
// when it is made, and nothing else: the web view may ask for others
// (IMarshal, IAgileObject, a later handler version) and must be told no.
template <class A, class B>
class ComCallback {
 public:
  using Fn = std::function<HRESULT(A, B)>;
  using Iface = wv2::Handler<A, B>;

  // A new handler answering id, with one reference, owned by the returned
  // pointer.
  static ComPtr<Iface> make(const wv2::HandlerId<A, B>& id, Fn fn) {
    auto* self = new (std::nothrow) ComCallback(id.iid, std::move(fn));
    return ComPtr<Iface>(self ? &self->iface_ : nullptr);
  }

 private:
  ComCallback(const GUID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) { iface_.vtbl = &kTable; }
  static ComCallback* from(Iface* i) { return reinterpret_cast<ComCallback*>(i); }

  static HRESULT STDMETHODCALLTYPE queryInterface(Iface* i, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, from(i)->iid_)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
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
  GUID iid_;
  Fn fn_;
};

}  // namespace qm
