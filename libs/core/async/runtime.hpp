#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "core/async/task.hpp"

// Coroutines under g++ 12 (the comments "g++ 12, core/async/runtime.hpp" in the tree point here).
// The compiler mishandles a temporary made inside a co_await expression: a lambda or a
// std::function made there, the closures and by-value arguments of the call being awaited, a
// string made from a literal. It moves such a temporary into the coroutine frame bytewise and
// destroys it twice, which breaks the short strings a closure holds and releases a shared owner
// twice. So a coroutine makes each such value in a statement of its own and names it, and where
// the awaited call takes one, builds the call's awaitable apart too and awaits it by name:
//
//   auto job = [db] { return read(db); };        // not co_await run_blocking([db] { ... })
//   auto task = spawn_blocking(std::move(job));
//   auto got = co_await task.join();
//   auto joining = join_slaves(session, ids, emit);
//   auto joined = co_await std::move(joining);    // not co_await join_slaves(...)
//
// or takes the task from an ordinary function that builds it outside any coroutine. A braced
// initializer list fares no better inside a coroutine: such values are built step by step, or
// in an ordinary function.

namespace brindlecrest::core::async {

class BlockingPool;

namespace detail {
template <class F>
auto run_fn(F f) -> std::invoke_result_t<F&>;
}  // namespace detail

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // 0: one per core
  std::size_t blocking_threads = 0;  // 0: twice the cores, at least 16
  std::string name = "bc";           // thread names: <name>-worker, <name>-blocking
};

// A pool of threads running coroutines, plus a separate pool for blocking jobs (SQLite, file
// trees, curl). Each worker thread has its own queue and sockets: a task stays on the worker it
// was placed on, and each new task goes to the next worker in turn, so that separate tasks run
// in parallel while one task's steps never wait for another thread to wake. The first runtime
// made becomes the process default for the free functions below.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the next worker in turn: a place for a new task, its sockets and timers.
  // Work that must share a thread with the caller uses the caller's own executor instead.
  boost::asio::any_io_executor executor() const;

  template <class T>
  Task<T> spawn(boost::asio::awaitable<T> aw) {
    return detail::spawn_on<T>(executor(), std::move(aw));
  }

  // Spawns the coroutine that `f()` returns, keeping `f` (and so a lambda's captures) alive in
  // the task for as long as it runs. A capturing lambda called in place, as in
  // spawn([x]() -> awaitable<void> {...}()), would leave the coroutine with dangling captures.
  template <class F>
  auto spawn_fn(F f) {
    return spawn(detail::run_fn(std::move(f)));
  }

  // Runs f on the blocking pool. An exception in f answers kPanicked with its text; a job still
  // queued when the runtime shuts down, or aborted before it started, answers kCancelled.
  template <class F>
  Task<std::invoke_result_t<F&>> spawn_blocking(F f);

  // Runs the coroutine on the pool and blocks the calling thread until it ends. Never call it
  // from one of the runtime's own threads.
  template <class T>
  Result<T, JoinError> block_on(boost::asio::awaitable<T> aw) {
    assert(!on_worker_thread() && "block_on from a runtime thread would wait on itself");
    return spawn(std::move(aw)).join_blocking();
  }

  // Stops both pools and joins their threads. Suspended tasks and queued blocking jobs are
  // dropped and answer kCancelled. Nothing may be spawned afterwards. Twice is harmless; the
  // destructor calls it.
  void shutdown();

  // The runtime whose thread is calling, else the process default (null when none exists).
  static Runtime* current();
  bool on_worker_thread() const;

  void post_blocking(std::function<void()> job);
  // The one pool for blocking work; it lives until the runtime is destroyed (stopped at
  // shutdown: nothing queued runs, callers of its runs do all of their work).
  BlockingPool& blocking_pool();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

template <class F>
auto run_fn(F f) -> std::invoke_result_t<F&> {
  co_return co_await f();
}

// Runs the job once; when destroyed without running (pool stopped) the task is cancelled.
template <class R, class F>
struct BlockingJob {
  std::shared_ptr<TaskState<R>> st;
  std::optional<F> f;
  bool ran = false;

  BlockingJob(std::shared_ptr<TaskState<R>> s, F fn) : st(std::move(s)), f(std::move(fn)) {}
  BlockingJob(BlockingJob&& o) noexcept : st(std::move(o.st)), f(std::move(o.f)), ran(o.ran) { o.ran = true; }
  ~BlockingJob() {
    if (!ran && st) st->complete(Err(JoinError{JoinError::Kind::kCancelled, {}}));
  }
  void operator()() {
    ran = true;
    if (st->abort_requested()) {
      st->complete(Err(JoinError{JoinError::Kind::kCancelled, {}}));
      return;
    }
    try {
      if constexpr (std::is_void_v<R>) {
        (*f)();
        st->complete(Result<void, JoinError>());
      } else {
        st->complete(Result<R, JoinError>((*f)()));
      }
    } catch (...) {
      auto what = describe_exception(std::current_exception());
      report_panic(what);
      st->complete(Err(JoinError{JoinError::Kind::kPanicked, what}));
    }
    f.reset();
  }
};

}  // namespace detail

template <class F>
Task<std::invoke_result_t<F&>> Runtime::spawn_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto st = std::make_shared<detail::TaskState<R>>();
  st->self_ = st;
  // std::function needs a copyable target; the job travels behind a shared pointer.
  auto job = std::make_shared<detail::BlockingJob<R, F>>(st, std::move(f));
  post_blocking([job] { (*job)(); });
  return Task<R>(std::move(st));
}

// Free forms on Runtime::current(); the runtime must exist.
template <class T>
Task<T> spawn(boost::asio::awaitable<T> aw) {
  return Runtime::current()->spawn(std::move(aw));
}
template <class T>
Task<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> aw) {
  return detail::spawn_on<T>(ex, std::move(aw));
}
namespace detail {
inline boost::asio::awaitable<void> run_detached(boost::asio::awaitable<void> aw) {
  try {
    co_await std::move(aw);
  } catch (...) {
    report_panic(describe_exception(std::current_exception()));
  }
  // Nobody waits for its end, so it ends on the step that ran it last. Left unmarked (asio's own
  // flag of a coroutine that has waited), a task that never waited would take one more trip
  // through the queue only to be freed, and a run of them (the commands a front end sent
  // together) would hold all their frames until then, past what asio keeps for reuse.
  (co_await boost::asio::detail::awaitable_thread_has_context_switched{}) = true;
}
}  // namespace detail
// Runs `aw` to its end with no handle, for work that answers by other means and that nobody
// joins or aborts (a front-end command's task): no task state and no cancellation hook. An
// exception that escapes is reported as a panic, as a joined task's is; the steps never overlap,
// as spawn's do not.
inline void spawn_detached(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> aw) {
  boost::asio::co_spawn(detail::task_executor(ex), detail::run_detached(std::move(aw)), [](std::exception_ptr) {});
}
template <class F>
auto spawn_fn(F f) {
  return Runtime::current()->spawn_fn(std::move(f));
}
template <class F>
Task<std::invoke_result_t<F&>> spawn_blocking(F f) {
  return Runtime::current()->spawn_blocking(std::move(f));
}
// Runs f on the blocking pool and waits for it; cancelling the waiter leaves the job running.
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> run_blocking(F f) {
  auto t = Runtime::current()->spawn_blocking(std::move(f));
  co_return co_await t.join();
}

}  // namespace brindlecrest::core::async
