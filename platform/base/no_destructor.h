#pragma once
// NoDestructor<T>: a function-local static that is built on first use and never destroyed, so
// it stays usable by other statics' destructors and by threads still running at exit. It
// replaces `static const auto* x = new T(...)`: the object lives in the static's own storage,
// so nothing is allocated to leak and the leak checker has nothing to be told.
//
//   const std::vector<std::string>& Names() {
//     static const NoDestructor<std::vector<std::string>> names({"a", "b"});
//     return *names;
//   }

#include <new>
#include <type_traits>
#include <utility>

namespace vorn {

template <class T>
class NoDestructor {
 public:
  /// Builds the object from `args` as T(args...) would.
  template <class... Args>
    requires std::is_constructible_v<T, Args...>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  /// Builds the object from a value (so a braced list can name it: NoDestructor<V> v({...})).
  explicit NoDestructor(const T& value) { new (storage_) T(value); }
  explicit NoDestructor(T&& value) { new (storage_) T(std::move(value)); }

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Deliberately leaves the object alive: no destructor of T runs.
  ~NoDestructor() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vorn
