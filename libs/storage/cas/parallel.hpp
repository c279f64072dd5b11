#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/error.hpp"
#include "storage/cas/workers.hpp"

namespace brindlecrest::storage::cas {

// Per-call counters shared by the workers of one snapshot creation or restore.
struct StageCounters {
  std::atomic<std::uint64_t> chunks{0};
  std::atomic<std::uint64_t> new_chunks{0};
  std::atomic<std::uint64_t> new_bytes{0};
  std::atomic<std::uint64_t> checked_chunks{0};  // stored already, read back and compared
  std::atomic<std::uint64_t> chunking_ns{0};
  std::atomic<std::uint64_t> hashing_ns{0};
  std::atomic<std::uint64_t> lookup_ns{0};
  std::atomic<std::uint64_t> compress_ns{0};
  std::atomic<std::uint64_t> write_ns{0};
  std::atomic<std::uint64_t> read_ns{0};
  std::atomic<std::uint64_t> decompress_ns{0};

  static void add_duration(std::atomic<std::uint64_t>& c, std::chrono::steady_clock::duration d) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    c.fetch_add(ns < 0 ? 0 : static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
  }
};

inline std::size_t available_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

inline constexpr std::size_t kMaxWorkers = 8;

// Runs `fn` over `items` on up to 8 workers (the calling thread and pool threads) and returns
// the results in item order, or the first failure in worker-start order. A failure stops new
// items from being claimed; items already running finish.
template <class Item, class Fn>
auto parallel_map(const std::vector<Item>& items, Fn&& fn)
    -> Result<std::vector<typename std::invoke_result_t<Fn&, const Item&>::value_type>> {
  using R = typename std::invoke_result_t<Fn&, const Item&>::value_type;
  std::size_t m = std::min(available_processors(), items.size());
  std::vector<R> out;
  if (m <= 1) {
    out.reserve(items.size());
    for (const Item& it : items) {
      auto r = fn(it);
      if (!r) return core::Err(std::move(r).error());
      out.push_back(std::move(r).value());
    }
    return out;
  }
  std::size_t w = std::min(m, kMaxWorkers);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> started{0};
  std::atomic<bool> stop{false};
  struct WorkerOut {
    std::vector<std::pair<std::size_t, R>> results;
    std::optional<StorageError> error;
  };
  std::vector<WorkerOut> outs(w);
  // The calling thread is one of the `w` workers; the pool lends the others.
  core::async::run_on_workers(workers(), w - 1, [&] {
    std::size_t t = started.fetch_add(1, std::memory_order_relaxed);
    if (t >= w) return;
    WorkerOut& mine = outs[t];
    try {
      while (!stop.load(std::memory_order_acquire)) {
        std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= items.size()) break;
        auto r = fn(items[i]);
        if (!r) {
          stop.store(true, std::memory_order_release);
          mine.results.clear();
          mine.error = std::move(r).error();
          return;
        }
        mine.results.emplace_back(i, std::move(r).value());
      }
    } catch (...) {
      stop.store(true, std::memory_order_release);
      mine.results.clear();
      mine.error = StorageError::io("A snapshot worker thread panicked");
    }
  });
  for (auto& o : outs) {
    if (o.error) return core::Err(std::move(*o.error));
  }
  std::vector<std::optional<R>> slots(items.size());
  for (auto& o : outs) {
    for (auto& [i, r] : o.results) slots[i] = std::move(r);
  }
  out.reserve(items.size());
  for (auto& s : slots) {
    if (!s) return core::Err(StorageError::io("A snapshot worker lost a result"));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace brindlecrest::storage::cas
