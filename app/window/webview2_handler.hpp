// The window's own COM objects for WebView2's completion and event handlers: a reference count,
// the handler's interface identifier, and a C++ callback called by Invoke.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <string>

#include "app/window/webview2_abi.hpp"

namespace qelvan::webview2 {

//! make_handler<Interface, Sender, Args>(iid, callback) gives a new handler with one reference;
//! the runtime adds its own references and the object frees itself when the last is released.
template <class Interface, class Sender, class Args>
class HandlerObject {
 public:
  using Callback = std::function<HRESULT(Sender, Args)>;
  using Slots = HandlerSlots<Interface, Sender, Args>;

  static Interface* make(const GUID& iid, Callback callback) {
    auto* object = new HandlerObject{Interface{&kSlots}, 1, &iid, new Callback(std::move(callback))};
    return &object->face_;
  }

  // Public only so that the object is an aggregate; the fields are reached through `face_`.
  Interface face_;
  LONG references_;
  const GUID* iid_;
  Callback* callback_;

 private:
  static HandlerObject* of(Interface* face) { return reinterpret_cast<HandlerObject*>(face); }

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, kIidUnknown) || IsEqualGUID(iid, *of(self)->iid_)) {
      add_ref(self);
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
    return static_cast<ULONG>(InterlockedIncrement(&of(self)->references_));
  }

  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    LONG left = InterlockedDecrement(&of(self)->references_);
    if (left == 0) {
      delete of(self)->callback_;
      delete of(self);
    }
    return static_cast<ULONG>(left);
  }

  static HRESULT STDMETHODCALLTYPE invoke(Interface* self, Sender sender, Args args) {
    // An exception must never cross back into the runtime.
    try {
      return (*of(self)->callback_)(sender, args);
    } catch (...) {
      return E_FAIL;
    }
  }

  static constexpr Slots kSlots = {{&query_interface, &add_ref, &release}, &invoke};
};

template <class Interface, class Sender, class Args>
Interface* make_handler(const GUID& iid, std::function<HRESULT(Sender, Args)> callback) {
  return HandlerObject<Interface, Sender, Args>::make(iid, std::move(callback));
}

//! Releases a COM object's reference when it goes out of scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* object) : object_(object) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (object_ != nullptr) object_->vtbl->unknown.Release(object_);
    object_ = nullptr;
  }
  T** put() {
    reset();
    return &object_;
  }
  //! Gives up the reference without releasing it.
  T* detach() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

//! Takes a string the runtime allocated (CoTaskMemAlloc) and frees it.
std::wstring take_co_string(LPWSTR text);

}  // namespace qelvan::webview2

#endif  // _WIN32
