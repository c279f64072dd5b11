#include "core/async/runtime.hpp"

#include "core/async/blocking_pool.hpp"

#include "core/log/log.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace brindlecrest::core::async {
namespace asio = boost::asio;

namespace {

std::mutex g_hook_mu;
std::function<void(const std::string&)> g_hook;

std::atomic<Runtime*> g_default{nullptr};
thread_local Runtime* t_current = nullptr;
thread_local const void* t_worker_context = nullptr;  // the context this worker thread runs

void name_thread(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

void set_panic_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void report_panic(const std::string& what) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    hook(what);
  } else {
    log::error("brindlecrest::core::async", "Task ended with an uncaught exception", {{"error", what}});
  }
}

namespace detail {

std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_operation_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == asio::error::operation_aborted;
  } catch (const asio::multiple_exceptions& ex) {
    // An abort reaching a task parked in `a || b` cancels both branches, and the operator reports
    // that as multiple exceptions carrying the first branch's.
    return ex.first_exception() && is_operation_aborted(ex.first_exception());
  } catch (...) {
    return false;
  }
}

}  // namespace detail

namespace {

// Bumped whenever a context is marked or a marked one goes away, so that no thread's remembered
// answer outlives the context it was about (a later context may be made at the same address).
std::atomic<std::uint64_t> marks_changed{0};

// Marks a context that one thread alone runs.
struct OneThread : asio::execution_context::service {
  static inline asio::execution_context::id id;
  explicit OneThread(asio::execution_context& ctx) : service(ctx) {
    marks_changed.fetch_add(1, std::memory_order_acq_rel);
  }
  ~OneThread() override { marks_changed.fetch_add(1, std::memory_order_acq_rel); }
  void shutdown() override {}
};

// One worker's io_context. Its services can be shut down before any worker's context is
// destroyed: a task placed on one worker may hold a socket or a timer of another.
class WorkerContext : public asio::io_context {
 public:
  // One thread runs it: work posted from that thread stays in its own queue and wakes nobody.
  WorkerContext() : asio::io_context(1) { asio::make_service<OneThread>(*this); }
  using asio::execution_context::shutdown;
};

}  // namespace

// Asked at every task's start, mostly by a worker about its own context: the answer is kept per
// thread, since the service lookup takes the context's registry lock.
bool runs_on_one_thread(asio::execution_context& ctx) {
  struct Remembered {
    const asio::execution_context* ctx = nullptr;
    std::uint64_t marks = 0;
    bool one_thread = false;
  };
  thread_local Remembered last;
  const std::uint64_t marks = marks_changed.load(std::memory_order_acquire);
  if (last.ctx == &ctx && last.marks == marks) return last.one_thread;
  last = {&ctx, marks, asio::has_service<OneThread>(ctx)};
  return last.one_thread;
}

// Each worker thread runs an io_context of its own, and a new task is placed on the next worker
// in turn. A task, its sockets, timers and strands then stay on one thread: a completed socket
// operation resumes its coroutine on the thread that waited, with no hand-off through a shared
// queue and no wake-up of another sleeping thread per step. Separate tasks still spread over
// every core; work that holds a thread for long belongs on the blocking pool.
struct Runtime::Impl {
  struct Worker {
    std::unique_ptr<WorkerContext> context = std::make_unique<WorkerContext>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
  };
  // Contexts are destroyed at shutdown, so that queued work and suspended tasks are dropped (and
  // complete as cancelled) while their owners can still see it.
  std::vector<Worker> workers;
  std::atomic<std::size_t> next_worker{0};
  std::unique_ptr<BlockingPool> blocking;
  std::vector<std::thread::id> worker_ids;
  std::mutex mu;
  bool stopped = false;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t nworkers = options.worker_threads ? options.worker_threads : cores;
  const std::size_t nblocking =
      options.blocking_threads ? options.blocking_threads : std::max<std::size_t>(16, 2 * cores);
  // Eight threads are woken ahead of a job that asks for helpers (a snapshot or a restore).
  impl_->blocking = std::make_unique<BlockingPool>(nblocking, std::min<std::size_t>(8, nblocking),
                                                   [this, name = options.name + "-blocking"] {
                                                     name_thread(name);
                                                     t_current = this;
                                                   });
  impl_->workers.resize(nworkers);
  for (auto& w : impl_->workers) w.guard.emplace(w.context->get_executor());
  const std::string name = options.name + "-worker";
  for (auto& w : impl_->workers) {
    w.thread = std::thread([this, ctx = w.context.get(), name] {
      name_thread(name);
      t_current = this;
      t_worker_context = ctx;
      ctx->run();
      t_current = nullptr;
    });
    impl_->worker_ids.push_back(w.thread.get_id());
  }
  Runtime* expected = nullptr;
  g_default.compare_exchange_strong(expected, this);
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_default.compare_exchange_strong(self, nullptr);
}

asio::any_io_executor Runtime::executor() const {
  const std::size_t n = impl_->workers.size();
  std::size_t i = impl_->next_worker.fetch_add(1, std::memory_order_relaxed) % n;
  // Asked from a worker, the place is another worker: on the caller's own, a new task would begin
  // at once on the calling thread and hold it until its first wait, so that tasks spawned one
  // after another from a task would run one after another.
  if (n > 1 && impl_->workers[i].context.get() == t_worker_context) i = (i + 1) % n;
  return impl_->workers[i].context->get_executor();
}

void Runtime::post_blocking(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;  // dropping the job completes its task as cancelled
  }
  impl_->blocking->post(std::move(job));
}

BlockingPool& Runtime::blocking_pool() { return *impl_->blocking; }

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  for (auto& w : impl_->workers) w.context->stop();
  impl_->blocking->stop();
  for (auto& w : impl_->workers) {
    if (w.thread.joinable() && w.thread.get_id() != std::this_thread::get_id()) w.thread.join();
  }
  for (auto& w : impl_->workers) w.guard.reset();
  // Dropping a task on one worker can post its waiters' wake-ups to another worker that was
  // shut down already; the second round drops those too, while every context still exists.
  for (int round = 0; round < 2; ++round)
    for (auto& w : impl_->workers) w.context->shutdown();
  for (auto& w : impl_->workers) w.context.reset();
}

Runtime* Runtime::current() {
  if (t_current) return t_current;
  return g_default.load();
}

bool Runtime::on_worker_thread() const {
  auto id = std::this_thread::get_id();
  return std::find(impl_->worker_ids.begin(), impl_->worker_ids.end(), id) != impl_->worker_ids.end();
}

}  // namespace brindlecrest::core::async
