#pragma once
// The sequence type of JSON arrays and objects: a vector of one pointer, whose elements share
// one heap block with their count and capacity, and which holds no block while empty.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vorn::json {

/// A contiguous sequence with the parts of std::vector's interface that documents are built and
/// read with. It is the size of one pointer, and a container of one element costs a single
/// allocation, where a std::vector takes three pointers and one allocation besides: JSON that
/// nests deeply or holds many small arrays would otherwise cost far more than its text. At
/// most 2^32-1 elements (more fail with std::length_error, as a std::vector past max_size()).
/// Elements must be nothrow move constructible.
template <class T>
class CompactVector {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  CompactVector() = default;
  CompactVector(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  /// `count` value-initialized elements.
  explicit CompactVector(size_type count) {
    reserve(count);
    while (size() < count) emplace_back();
  }
  CompactVector(const CompactVector& other) {
    reserve(other.size());
    for (const T& item : other) push_back(item);
  }
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) *this = CompactVector(other);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      CompactVector old(std::move(*this));
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~CompactVector() { Free(); }

  size_type size() const { return block_ == nullptr ? 0 : block_->size; }
  size_type capacity() const { return block_ == nullptr ? 0 : block_->capacity; }
  bool empty() const { return size() == 0; }
  static constexpr size_type max_size() { return std::numeric_limits<std::uint32_t>::max(); }

  T* data() { return Items(); }
  const T* data() const { return Items(); }
  iterator begin() { return Items(); }
  iterator end() { return Items() + size(); }
  const_iterator begin() const { return Items(); }
  const_iterator end() const { return Items() + size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  T& operator[](size_type i) { return Items()[i]; }
  const T& operator[](size_type i) const { return Items()[i]; }
  T& front() { return Items()[0]; }
  const T& front() const { return Items()[0]; }
  T& back() { return Items()[size() - 1]; }
  const T& back() const { return Items()[size() - 1]; }

  void reserve(size_type wanted) {
    if (wanted > capacity()) Reallocate(wanted);
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    const size_type n = size();
    if (n < capacity()) {
      T* item = ::new (static_cast<void*>(Items() + n)) T(std::forward<Args>(args)...);
      ++block_->size;
      return *item;
    }
    // The new element is made in the new block before the old ones move, since the arguments
    // may refer to one of them.
    if (n == max_size()) throw std::length_error("json: container too large");
    Block* grown = Allocate(
        n == 0 ? 1
               : static_cast<size_type>(std::min<std::uint64_t>(2 * std::uint64_t{n}, max_size())));
    T* item;
    try {
      item = ::new (static_cast<void*>(ItemsOf(grown) + n)) T(std::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(grown);
      throw;
    }
    MoveInto(grown);
    ++block_->size;
    return *item;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() {
    back().~T();
    --block_->size;
  }

  iterator erase(const_iterator first, const_iterator last) {
    T* const from = begin() + (first - cbegin());
    T* const to = begin() + (last - cbegin());
    if (from == to) return from;
    T* const new_end = std::move(to, end(), from);
    std::destroy(new_end, end());
    block_->size = static_cast<std::uint32_t>(new_end - begin());
    return from;
  }
  iterator erase(const_iterator position) { return erase(position, position + 1); }
  void clear() { erase(cbegin(), cend()); }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend auto operator<=>(const CompactVector& a, const CompactVector& b) {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The elements follow the header, at the next multiple of their alignment.
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  // A function, not a constant, so that T may be incomplete where the class is instantiated.
  static constexpr std::size_t ItemsOffset() {
    return (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  }

  static T* ItemsOf(Block* block) {
    return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(block) + ItemsOffset()));
  }
  T* Items() const { return block_ == nullptr ? nullptr : ItemsOf(block_); }

  static Block* Allocate(size_type capacity) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (capacity > max_size()) throw std::length_error("json: container too large");
    auto* block = static_cast<Block*>(::operator new(ItemsOffset() + capacity * sizeof(T)));
    block->size = 0;
    block->capacity = static_cast<std::uint32_t>(capacity);
    return block;
  }
  // Moves the elements into `grown` (of enough capacity, its size not yet set) and frees the
  // old block.
  void MoveInto(Block* grown) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    const size_type n = size();
    T* const to = ItemsOf(grown);
    T* const from = Items();
    for (size_type i = 0; i < n; ++i) {
      ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
      from[i].~T();
    }
    grown->size = static_cast<std::uint32_t>(n);
    ::operator delete(block_);
    block_ = grown;
  }
  void Reallocate(size_type capacity) { MoveInto(Allocate(capacity)); }
  void Free() noexcept {
    if (block_ == nullptr) return;
    std::destroy(begin(), end());
    ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace vorn::json
