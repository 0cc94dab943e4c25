#pragma once
// Storage for a process-wide object that is built on first use and never destroyed.
//
// Threads of the transport, of the notification hub and of callers may still run while the
// process exits or the module is unloaded. Whatever they can reach must stay valid until the
// process is gone, so such objects skip the static destructors; the process's end reclaims
// their memory and handles.

#include <new>
#include <utility>

namespace okapa {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Deliberately leaves the object alone.
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace okapa
