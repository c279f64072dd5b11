#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::desktop {

// A map that many tasks read and change at once: its keys are spread over shards, each behind
// its own mutex, and no lock is held while a caller's function runs outside the map.
template <class V>
class ConcurrentMap {
 public:
  static constexpr std::size_t kShards = 16;

  void insert_or_assign(const std::string& key, V value) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    s.map.insert_or_assign(key, std::move(value));
  }
  // False when the key was there already (the map is unchanged then).
  bool insert(const std::string& key, V value) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    return s.map.emplace(key, std::move(value)).second;
  }
  std::optional<V> get(std::string_view key) const {
    const auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view key) const {
    const auto& s = shard(key);
    std::lock_guard lock(s.mu);
    return s.map.find(key) != s.map.end();
  }
  std::optional<V> take(std::string_view key) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    V v = std::move(it->second);
    s.map.erase(it);
    return v;
  }
  bool erase(std::string_view key) { return take(key).has_value(); }
  // Runs `fn` on the entry under its shard's lock; false when the key is absent.
  template <class F>
  bool update(std::string_view key, F&& fn) {
    auto& s = shard(key);
    std::lock_guard lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    fn(it->second);
    return true;
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& s : shards_) {
      std::lock_guard lock(s.mu);
      n += s.map.size();
    }
    return n;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& s : shards_) {
      std::lock_guard lock(s.mu);
      for (const auto& [k, v] : s.map) out.push_back(k);
    }
    return out;
  }
  // Empties the map and hands back what it held.
  std::vector<std::pair<std::string, V>> drain() {
    std::vector<std::pair<std::string, V>> out;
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
    std::map<std::string, V, std::less<>> map;
  };
  Shard& shard(std::string_view key) { return shards_[std::hash<std::string_view>{}(key) % kShards]; }
  const Shard& shard(std::string_view key) const { return shards_[std::hash<std::string_view>{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

struct Unit {};

// A concurrent set of texts.
class ConcurrentSet {
 public:
  bool insert(const std::string& key) { return map_.insert(key, Unit{}); }
  bool contains(std::string_view key) const { return map_.contains(key); }
  bool erase(std::string_view key) { return map_.erase(key); }
  std::size_t size() const { return map_.size(); }
  std::vector<std::string> values() const { return map_.keys(); }
  void clear() { map_.clear(); }

 private:
  ConcurrentMap<Unit> map_;
};

}  // namespace brindlecrest::desktop
