#include "storage/cas/worker_pool.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace brindlecrest::storage::cas {

WorkerPool& WorkerPool::shared() {
  // The threads hash with OpenSSL, which keeps state per thread. Set up first, OpenSSL cleans
  // up at exit after the pool is gone and its threads have ended, so that state is freed.
  static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  (void)openssl_ready;
  // Two snapshots at once each get a full set of helpers; only the first eight threads are woken
  // ahead of expected work.
  static WorkerPool pool(16, 8);
  return pool;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread stays awake after a call, for the next run of the same job (a snapshot
// runs several in a row: its files, the manifest, the flushes).
constexpr auto kLinger = std::chrono::microseconds(300);

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_flag_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::start_threads() {
  while (threads_.size() < size_) {
    try {
      threads_.emplace_back([this, index = threads_.size()] { thread_main(index); });
    } catch (const std::exception&) {
      break;  // fewer helpers; callers still do their own share
    }
  }
}

std::shared_ptr<WorkerPool::Run> WorkerPool::start(std::size_t helpers, std::function<void()> fn) {
  std::shared_ptr<Run> run(new Run(*this, helpers, std::move(fn)));
  if (helpers == 0) return run;
  {
    std::lock_guard lock(mu_);
    start_threads();
    runs_.push_back(run);
    waiting_runs_.store(runs_.size(), std::memory_order_release);
  }
  if (helpers == 1) {
    work_.notify_one();
  } else {
    work_.notify_all();
  }
  return run;
}

void WorkerPool::expect_work(std::chrono::microseconds within) {
  {
    std::lock_guard lock(mu_);
    start_threads();
    awake_until_ = std::max(awake_until_, Clock::now() + within);
  }
  work_.notify_all();
}

void WorkerPool::thread_main(std::size_t index) {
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
      idle_since = Clock::now();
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
    work_.wait(lock);
  }
}

void WorkerPool::Run::finish(bool here) {
  std::unique_lock lock(pool_.mu_);
  // No pool thread may take a call from here on; the calls not taken run here, or not at all.
  std::size_t left = std::exchange(slots_, 0);
  auto& runs = pool_.runs_;
  runs.erase(std::remove_if(runs.begin(), runs.end(), [this](const std::shared_ptr<Run>& r) { return r.get() == this; }),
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
  done_.wait(lock, [&] { return active_ == 0; });
}

void run_on_workers(std::size_t helpers, const std::function<void()>& fn) {
  auto run = WorkerPool::shared().start(helpers, fn);
  struct Finish {
    WorkerPool::Run& run;
    ~Finish() { run.finish(false); }
  } finish{*run};
  fn();
}

}  // namespace brindlecrest::storage::cas
