#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brindlecrest::core::async {

// The pool for blocking work: the runtime's blocking jobs (SQLite, file trees, curl) and the
// helpers of jobs that spread their own work over several threads (snapshot creation and
// restore). Starting eight threads costs more than the whole of a small profile's snapshot on
// some machines, so threads are started once and kept; a thread stays awake for a moment after a
// call of a run (the next run of the same job mostly follows within it), and `expect_work` wakes
// them ahead of a job that will want helpers. A posted job's thread sleeps as soon as it is done:
// those jobs come one by one from coroutines (a database read per call), and threads kept
// spinning after each of them only took processors from the threads doing the work. A caller of `start`
// always does its own share, so a run never waits for a free thread, and a run started from
// inside another cannot deadlock.
class BlockingPool {
 public:
  class Run {
   public:
    // Runs here the call that has not started yet (when `here`), lets no further call start,
    // and waits for the calls already running: awake for a moment first, as the helpers of a
    // small job mostly return within it and a sleeping caller can take a millisecond to run again.
    void finish(bool here);

   private:
    friend class BlockingPool;
    Run(BlockingPool& pool, std::size_t helpers, std::function<void()> fn, bool linger)
        : pool_(pool), fn_(std::move(fn)), slots_(helpers), linger_(linger) {}
    BlockingPool& pool_;
    std::function<void()> fn_;
    std::size_t slots_;  // calls that may still start on pool threads
    const bool linger_;  // the thread that ran a call stays awake for a moment after it
    // Calls running; changed under the pool's lock, read without it while `finish` waits awake.
    std::atomic<std::size_t> active_{0};
    std::condition_variable done_;
  };

  // The default runtime's pool, or, in a process without a runtime, one kept for the process.
  static BlockingPool& shared();
  // `threads` at most; `woken` of them are woken by `expect_work`. Each thread runs
  // `on_thread_start` first (names, thread-local state).
  explicit BlockingPool(std::size_t threads, std::size_t woken = SIZE_MAX, std::function<void()> on_thread_start = {})
      : size_(threads), woken_(woken), on_thread_start_(std::move(on_thread_start)) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Calls `fn` on up to `helpers` pool threads at once, as they come free. Each call should
  // return once nothing is left for it to do. `finish` must be called before `fn` goes away.
  // Once the pool is stopped no pool thread takes a call: the caller does all of the work.
  std::shared_ptr<Run> start(std::size_t helpers, std::function<void()> fn);
  // Runs `job` once on a pool thread. A job still queued when the pool stops is dropped
  // without running (destroyed).
  void post(std::function<void()> job);
  // Drops the queued calls and jobs, lets no further one start, and joins the threads once the
  // running ones return. Twice is harmless.
  void stop();

  // Work is coming within `within`: the threads wake now and wait for it awake. A sleeping
  // thread can take a millisecond or more to run again once woken (seen on virtual machines),
  // which is as long as a small profile's whole snapshot.
  void expect_work(std::chrono::microseconds within);

 private:
  void thread_main(std::size_t index);
  void start_threads();  // under mu_
  // After a change under mu_: wakes one sleeping thread, or all.
  void wake(bool all);

  const std::size_t size_;
  const std::size_t woken_;
  const std::function<void()> on_thread_start_;
  std::atomic<std::size_t> waiting_runs_{0};  // runs_.size(), read while spinning
  std::atomic<bool> stop_flag_{false};
  std::chrono::steady_clock::time_point awake_until_{};  // under mu_
  std::mutex mu_;
  // Sleeping threads wait for this count to change. Not a condition variable: its broadcast
  // can wait until every thread it woke has run, which on an idle virtual machine held the
  // caller for milliseconds.
  std::atomic<std::uint32_t> wakes_{0};
  std::deque<std::shared_ptr<Run>> runs_;  // runs with calls left to start
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Calls `fn` on the calling thread and on up to `helpers` threads of `pool`; returns when every
// call that started has returned.
void run_on_workers(BlockingPool& pool, std::size_t helpers, const std::function<void()>& fn);

// Waits awake, without sleeping, until `ready()` holds or `until` has passed; whether it held.
// For waits that mostly end within microseconds: a woken thread can take far longer to run.
// It offers its processor now and then: a thread woken onto it (a worker with work, or one that
// a condition variable's wake-up waits for) runs at once instead of after the spin.
template <class Ready>
bool wait_awake(Ready ready, std::chrono::steady_clock::time_point until) {
  for (unsigned spins = 0;; ++spins) {
    if (ready()) return true;
    if (spins % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
}

}  // namespace brindlecrest::core::async
