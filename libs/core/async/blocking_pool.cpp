#include "core/async/blocking_pool.hpp"

#include "core/async/runtime.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace brindlecrest::core::async {

BlockingPool& BlockingPool::shared() {
  if (Runtime* rt = Runtime::current()) return rt->blocking_pool();
  // Two snapshots at once each get a full set of helpers; only the first eight threads are woken
  // ahead of expected work.
  static BlockingPool pool(16, 8);
  return pool;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread stays awake after a call of a run, for the next run of the same job (a
// snapshot runs several in a row: its files, the manifest, the flushes).
constexpr auto kLinger = std::chrono::microseconds(300);
// How long `Run::finish` waits awake for the helpers still running before it sleeps.
constexpr auto kFinishAwake = std::chrono::microseconds(2000);

}  // namespace

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
  std::deque<std::shared_ptr<Run>> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_flag_ = true;
    for (auto& run : runs_) run->slots_ = 0;
    dropped.swap(runs_);
    waiting_runs_.store(0, std::memory_order_release);
  }
  wake(true);
  dropped.clear();  // outside the lock: a dropped job's destruction may do work of its own
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else {
      t.detach();  // stopped from one of its own jobs: that thread ends when the job returns
    }
  }
}

void BlockingPool::start_threads() {
  if (stopping_) return;
  while (threads_.size() < size_) {
    try {
      threads_.emplace_back([this, index = threads_.size()] { thread_main(index); });
    } catch (const std::exception&) {
      break;  // fewer helpers; callers still do their own share
    }
  }
}

std::shared_ptr<BlockingPool::Run> BlockingPool::start(std::size_t helpers, std::function<void()> fn) {
  std::shared_ptr<Run> run(new Run(*this, helpers, std::move(fn), true));
  if (helpers == 0) return run;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      run->slots_ = 0;
      return run;
    }
    start_threads();
    runs_.push_back(run);
    waiting_runs_.store(runs_.size(), std::memory_order_release);
  }
  wake(helpers > 1);
  return run;
}

void BlockingPool::post(std::function<void()> job) {
  std::shared_ptr<Run> dropped;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      dropped = std::shared_ptr<Run>(new Run(*this, 0, std::move(job), false));
    } else {
      start_threads();
      runs_.push_back(std::shared_ptr<Run>(new Run(*this, 1, std::move(job), false)));
      waiting_runs_.store(runs_.size(), std::memory_order_release);
    }
  }
  wake(false);
}

void BlockingPool::expect_work(std::chrono::microseconds within) {
  {
    std::lock_guard lock(mu_);
    start_threads();
    awake_until_ = std::max(awake_until_, Clock::now() + within);
  }
  wake(true);
}

void BlockingPool::wake(bool all) {
  wakes_.fetch_add(1, std::memory_order_release);
  if (all) {
    wakes_.notify_all();
  } else {
    wakes_.notify_one();
  }
}

void BlockingPool::thread_main(std::size_t index) {
  if (on_thread_start_) on_thread_start_();
  const bool wakes_early = index < woken_;
  std::unique_lock lock(mu_);
  Clock::time_point idle_since = Clock::now() - kLinger;
  while (true) {
    if (stopping_) return;
    if (!runs_.empty()) {
      std::shared_ptr<Run> run = runs_.front();
      if (--run->slots_ == 0) runs_.pop_front();
      waiting_runs_.store(runs_.size(), std::memory_order_release);
      ++run->active_;
      lock.unlock();
      try {
        run->fn_();
      } catch (...) {
        // The work functions report their own failures; nothing may end a pool thread.
      }
      lock.lock();
      if (--run->active_ == 0) run->done_.notify_all();
      idle_since = run->linger_ ? Clock::now() : Clock::now() - kLinger;
      continue;
    }
    auto until = wakes_early ? std::max(awake_until_, idle_since + kLinger) : idle_since + kLinger;
    if (Clock::now() < until) {
      // Stay awake for the work expected soon, without holding the lock.
      lock.unlock();
      wait_awake(
          [&] {
            return waiting_runs_.load(std::memory_order_acquire) != 0 || stop_flag_.load(std::memory_order_relaxed);
          },
          until);
      lock.lock();
      idle_since = Clock::now() - kLinger;
      if (runs_.empty() && wakes_early && Clock::now() < awake_until_) continue;
      if (!runs_.empty() || stopping_) continue;
    }
    // Read under the lock: a change made under it afterwards comes with a later count.
    const std::uint32_t seen = wakes_.load(std::memory_order_acquire);
    lock.unlock();
    wakes_.wait(seen, std::memory_order_acquire);
    lock.lock();
  }
}

void BlockingPool::Run::finish(bool here) {
  std::unique_lock lock(pool_.mu_);
  // No pool thread may take a call from here on; the calls not taken run here, or not at all.
  std::size_t left = std::exchange(slots_, 0);
  auto& runs = pool_.runs_;
  runs.erase(
      std::remove_if(runs.begin(), runs.end(), [this](const std::shared_ptr<Run>& r) { return r.get() == this; }),
      runs.end());
  pool_.waiting_runs_.store(runs.size(), std::memory_order_release);
  if (here && left > 0) {
    lock.unlock();
    for (; left > 0; --left) {
      try {
        fn_();
      } catch (...) {
      }
    }
    lock.lock();
  }
  if (active_.load(std::memory_order_relaxed) == 0) return;
  lock.unlock();
  wait_awake([&] { return active_.load(std::memory_order_acquire) == 0; }, Clock::now() + kFinishAwake);
  lock.lock();
  done_.wait(lock, [&] { return active_.load(std::memory_order_relaxed) == 0; });
}

void run_on_workers(BlockingPool& pool, std::size_t helpers, const std::function<void()>& fn) {
  auto run = pool.start(helpers, fn);
  struct Finish {
    BlockingPool::Run& run;
    ~Finish() { run.finish(false); }
  } finish{*run};
  fn();
}

}  // namespace brindlecrest::core::async
