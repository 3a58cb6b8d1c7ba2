#pragma once
// HeapCounter: the heap a stretch of a test or benchmark allocates, counted by replacing the
// global operator new and delete of the whole executable. This header defines those
// replacements, so exactly one file of an executable includes it. Counting is off until a
// HeapCounter is alive; then every allocation of any thread counts, as a malloc chunk (its
// usable size plus glibc's 8-byte header).

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorn::testing {

namespace heap_detail {
inline std::atomic<bool> counting{false};
inline std::atomic<long long> allocations{0};
inline std::atomic<long long> live_bytes{0};
inline std::atomic<long long> peak_bytes{0};

inline void Count(void* p, bool allocated) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto chunk = static_cast<long long>(malloc_usable_size(p) + 8);
  if (!allocated) {
    live_bytes.fetch_sub(chunk, std::memory_order_relaxed);
    return;
  }
  allocations.fetch_add(1, std::memory_order_relaxed);
  const long long now = live_bytes.fetch_add(chunk, std::memory_order_relaxed) + chunk;
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace heap_detail

/// Counts from its construction until Stop() or its destruction; one at a time.
class HeapCounter {
 public:
  HeapCounter() {
    heap_detail::allocations = 0;
    heap_detail::live_bytes = 0;
    heap_detail::peak_bytes = 0;
    heap_detail::counting = true;
  }
  ~HeapCounter() { Stop(); }
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  void Stop() { heap_detail::counting = false; }
  /// How many allocations were made.
  long long allocations() const { return heap_detail::allocations; }
  /// The bytes of the allocations made and not yet released.
  long long live_bytes() const { return heap_detail::live_bytes; }
  /// The most live_bytes() was at any moment.
  long long peak_bytes() const { return heap_detail::peak_bytes; }
};

}  // namespace vorn::testing

// The replacements allocate with malloc, so free is the matching release; g++ cannot see that
// through the replacement and warns where it inlines one into the other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  vorn::testing::heap_detail::Count(p, true);
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  vorn::testing::heap_detail::Count(p, true);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
  vorn::testing::heap_detail::Count(p, false);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
