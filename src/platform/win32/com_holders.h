#pragma once
// Owners for the COM resources the Windows backends hold: an interface pointer, a BSTR and
// a VARIANT, each released exactly once when its owner goes, and a per-thread COM
// apartment. Not thread-safe: an owner belongs to one thread at a time.

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>

#include <new>
#include <string>
#include <utility>

namespace okapa::platform {

// A counted reference to a COM interface. Takes over the reference it is given through
// Receive(); copies add a reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // The out-parameter slot for a call that hands over a new reference; drops the old one.
  T** Receive() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Asks for another interface of the same object; an empty pointer when it has none.
  template <class U>
  HRESULT QueryInto(REFIID iid, ComPtr<U>* out) const {
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(out->Receive()));
  }

 private:
  T* p_ = nullptr;
};

// An owned BSTR.
class BStr {
 public:
  BStr() = default;
  // Throws std::bad_alloc when the system cannot allocate the copy.
  explicit BStr(const std::wstring& text)
      : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (s_ == nullptr) throw std::bad_alloc();
  }
  BStr(const BStr&) = delete;
  BStr& operator=(const BStr&) = delete;
  ~BStr() { SysFreeString(s_); }

  BSTR* Receive() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR get() const { return s_; }
  UINT Length() const { return SysStringLen(s_); }

 private:
  BSTR s_ = nullptr;
};

// An owned VARIANT, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT& value() const { return v_; }

 private:
  VARIANT v_;
};

// Joins the calling thread to the multithreaded apartment the first time it is called on
// that thread; the thread leaves it again when it ends. A thread that already chose an
// apartment (the single-threaded one, say) keeps it and is not uninitialised by us.
inline void EnsureComOnThisThread() {
  class Apartment {
   public:
    Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~Apartment() {
      if (SUCCEEDED(hr_)) CoUninitialize();
    }

   private:
    HRESULT hr_;
  };
  thread_local Apartment apartment;
  (void)apartment;
}

}  // namespace okapa::platform
