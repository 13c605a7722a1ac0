// The little of COM the WebView2 host needs: an owning reference and the completion and
// event handler objects the web view calls back (the SDK's own helpers need WRL, which
// mingw-w64 does not ship whole).
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "shell/host_guard.hpp"

namespace zorvanel::shell::win {

// One reference to a COM object, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes a reference of its own to `p`.
  static ComRef share(T* p) {
    ComRef r;
    r.p_ = p;
    if (p) p->AddRef();
    return r;
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For a call that hands out a reference: `obj->get_X(out.put())`.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A string the web view handed out (CoTaskMemAlloc), freed when it goes.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(p_);
    p_ = nullptr;
    return &p_;
  }
  std::wstring text() const { return p_ ? std::wstring(p_) : std::wstring(); }

 private:
  LPWSTR p_ = nullptr;
};

// A handler object of the interface I whose one member is Invoke(Args...), calling `fn`.
// Every call the web view makes into the host comes through Invoke, the one guard of them
// all: nothing may cross the web view's COM boundary (an exception there ends the
// process), so what `fn` throws is logged and the web view is answered E_UNEXPECTED.
template <class I, class... Args>
class Handler final : public I {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    HRESULT hr = E_UNEXPECTED;
    guarded("a web view callback failed", [&] { hr = fn_(args...); });
    return hr;
  }

 private:
  ~Handler() = default;
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A new handler with one reference, which the caller owns.
template <class I, class... Args, class F>
ComRef<I> make_handler(const IID& iid, F&& fn) {
  ComRef<I> ref;
  *ref.put() = new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(fn)));
  return ref;
}

}  // namespace zorvanel::shell::win
