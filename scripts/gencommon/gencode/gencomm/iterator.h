#pragma once
// Iterator: a step-by-step walk over a map of the generation model (the properties or the
// relations of an entity), and MapIterator, its implementation over any map.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gencomm {

/// A walk that yields each key once with its value. Call Next only while HasNext is true.
template <class K, class V>
class Iterator {
 public:
  virtual ~Iterator() = default;
  /// True while keys remain.
  virtual bool HasNext() const = 0;
  /// The next key and the map's value for it at the moment of the call (a default V when the
  /// key has been removed from the map since). Raises vorn::Panic past the end.
  virtual std::pair<K, V> Next() = 0;
};

/// An Iterator over `Map` (std::map, std::unordered_map or anything with the same find and
/// iteration). The keys are taken once, when the iterator is made, and walked in ascending
/// order so that every walk of the same map is the same; the map itself is borrowed, not
/// copied, and must outlive the iterator.
template <class Map>
class MapIterator final : public Iterator<typename Map::key_type, typename Map::mapped_type> {
 public:
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;

  explicit MapIterator(const Map& m) : m_(m) {
    keys_.reserve(m.size());
    for (const auto& entry : m) keys_.push_back(entry.first);
    std::sort(keys_.begin(), keys_.end());
  }

  bool HasNext() const override { return idx_ < keys_.size(); }

  std::pair<Key, Value> Next() override {
    if (!HasNext()) throw Panic("iterator: Next called after the last key");
    const Key& key = keys_[idx_++];
    const auto it = m_.find(key);
    return {key, it == m_.end() ? Value{} : it->second};
  }

 private:
  std::vector<Key> keys_;
  const Map& m_;
  std::size_t idx_ = 0;
};

}  // namespace vorn::gencomm
