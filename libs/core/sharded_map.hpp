#pragma once

// A map that many threads read and change at once: its keys are spread over shards, each behind
// its own mutex, so that callers working on different keys rarely meet on one lock. No lock is
// held while a caller's function runs, except the one shard's inside update() and for_each().

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlecrest::core {

template <class K, class V>
class ShardedMap {
 public:
  static constexpr std::size_t kShards = 16;
  // Text keys are looked up by view, integer keys by value.
  using Lookup = std::conditional_t<std::is_integral_v<K>, K, std::string_view>;

  void insert_or_assign(const K& key, V value) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    s.map.insert_or_assign(key, std::move(value));
  }
  // False when the key was there already (the map is unchanged then).
  bool insert(const K& key, V value) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    return s.map.emplace(key, std::move(value)).second;
  }
  std::optional<V> get(Lookup key) const {
    const auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  bool contains(Lookup key) const {
    const auto& s = shard(key);
    std::lock_guard lock(s.mu);
    return s.map.find(key) != s.map.end();
  }
  std::optional<V> take(Lookup key) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    std::optional<V> v(std::move(it->second));
    s.map.erase(it);
    return v;
  }
  bool erase(Lookup key) { return take(key).has_value(); }
  // Erases the entry when `pred` holds for it, under its shard's lock; true when it went.
  template <class P>
  bool erase_if(Lookup key, P&& pred) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end() || !pred(it->second)) return false;
    s.map.erase(it);
    return true;
  }
  // Runs `fn` on the entry under its shard's lock; false when the key is absent.
  template <class F>
  bool update(Lookup key, F&& fn) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    fn(it->second);
    return true;
  }
  // Runs `fn(key, value)` on every entry, one shard's lock at a time.
  template <class F>
  void for_each(F&& fn) const {
    for (const auto& s : shards_) {
      std::lock_guard lock(s.mu);
      for (const auto& [k, v] : s.map) fn(k, v);
    }
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& s : shards_) {
      std::lock_guard lock(s.mu);
      n += s.map.size();
    }
    return n;
  }
  std::vector<K> keys() const {
    std::vector<K> out;
    for_each([&](const K& k, const V&) { out.push_back(k); });
    return out;
  }
  // Empties the map and hands back what it held.
  std::vector<std::pair<K, V>> drain() {
    std::vector<std::pair<K, V>> out;
    for (auto& s : shards_) {
      std::lock_guard lock(s.mu);
      for (auto& [k, v] : s.map) out.emplace_back(k, std::move(v));
      s.map.clear();
    }
    return out;
  }
  void clear() { (void)drain(); }

 private:
  struct Shard {
    mutable std::mutex mu;
    std::map<K, V, std::less<>> map;
  };
  static std::size_t index(Lookup key) {
    if constexpr (std::is_integral_v<K>) {
      return static_cast<std::size_t>(key) % kShards;
    } else {
      return std::hash<std::string_view>{}(key) % kShards;
    }
  }
  Shard& shard(Lookup key) { return shards_[index(key)]; }
  const Shard& shard(Lookup key) const { return shards_[index(key)]; }
  std::array<Shard, kShards> shards_;
};

// A concurrent set over the same shards.
template <class K>
class ShardedSet {
 public:
  using Lookup = typename ShardedMap<K, char>::Lookup;
  bool insert(const K& key) { return map_.insert(key, 0); }
  bool contains(Lookup key) const { return map_.contains(key); }
  bool erase(Lookup key) { return map_.erase(key); }
  std::size_t size() const { return map_.size(); }
  std::vector<K> values() const { return map_.keys(); }
  void clear() { map_.clear(); }

 private:
  ShardedMap<K, char> map_;
};

}  // namespace brindlecrest::core
