#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/async/join_error.hpp"
#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async {

// Called with the text of an exception that escaped a task or a blocking job, so nothing vanishes
// silently. The default logs it as an error (target "brindlecrest::core::async"); tests replace it.
void set_panic_hook(std::function<void(const std::string&)> hook);
void report_panic(const std::string& what);

// Whether one thread alone runs `ctx`, as it does a runtime worker's: its handlers never overlap.
bool runs_on_one_thread(boost::asio::execution_context& ctx);

// An executor under `ex` (a plain io_context executor or a strand of one) on which handlers never
// overlap. A worker's context, which one thread runs, needs no strand: its own executor is
// returned, and steps queued from that thread wake nobody. Elsewhere it is a new strand on the
// io_context, which fits inside any_io_executor's own storage; any other executor gets a strand
// over it.
inline boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& ex) {
  namespace asio = boost::asio;
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* io = ex.target<IoExecutor>()) {
    if (runs_on_one_thread(io->context())) return *io;
    return asio::make_strand(*io);
  }
  if (const auto* st = ex.target<asio::strand<IoExecutor>>()) {
    if (runs_on_one_thread(st->get_inner_executor().context())) return st->get_inner_executor();
    return asio::make_strand(st->get_inner_executor());
  }
  return asio::make_strand(ex);
}

// Whether the calling thread is inside a handler of `serial`, an executor serial_executor gave
// (a plain io_context executor from it is one a single thread runs). False for any other kind of
// executor: the caller then takes the path that is safe from any thread.
inline bool running_in_serial(const boost::asio::any_io_executor& serial) {
  namespace asio = boost::asio;
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* io = serial.target<IoExecutor>()) return io->running_in_this_thread();
  if (const auto* st = serial.target<asio::strand<IoExecutor>>()) return st->running_in_this_thread();
  return false;
}

// `work` (typically a member coroutine of `owner`) with `owner` kept alive until it has ended,
// unwinding included: a task that outlives its owner's last handle must not resume on freed members.
template <class Owner, class T>
boost::asio::awaitable<T> keeping(std::shared_ptr<Owner> owner, boost::asio::awaitable<T> work) {
  auto keep = std::move(owner);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
  } else {
    co_return co_await std::move(work);
  }
}

namespace detail {

std::string describe_exception(const std::exception_ptr& e);
bool is_operation_aborted(const std::exception_ptr& e);

// Shared by a task's handle(s) and the code that completes it.
class TaskStateBase {
 public:
  virtual ~TaskStateBase() = default;

  bool is_finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }

  // Asks the task to stop at its next suspension point.
  void abort() {
    bool expected = false;
    if (!abort_requested_.compare_exchange_strong(expected, true)) return;
    std::optional<boost::asio::any_io_executor> ex;
    {
      std::lock_guard lock(mu_);
      if (finished_ || !executor_) return;  // blocking job: a job that has not started is skipped
      ex = executor_;
    }
    // The signal belongs to the task's strand: emitting elsewhere would race the coroutine.
    boost::asio::post(*ex, [self = self_.lock()] {
      if (!self) return;
      if (self->is_finished()) return;
      self->signal_.emit(boost::asio::cancellation_type::terminal);
    });
  }
  bool abort_requested() const { return abort_requested_.load(); }

  bool subscribe(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu_);
    if (finished_) return true;
    waiters_.add(w);
    return false;
  }
  void unsubscribe(const Waiter* w) {
    std::lock_guard lock(mu_);
    waiters_.remove(w);
  }

  void wait_blocking() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_; });
  }

  template <class F>
  void finish(F&& store) {
    std::lock_guard lock(mu_);
    if (finished_) return;
    store();
    finished_ = true;
    // The strand must not outlive its runtime inside a handle kept after shutdown.
    executor_.reset();
    waiters_.wake_all();
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  bool finished_ = false;
  WaitList waiters_;
  std::condition_variable cv_;
  std::atomic<bool> abort_requested_{false};
  std::optional<boost::asio::any_io_executor> executor_;
  boost::asio::cancellation_signal signal_;
  std::weak_ptr<TaskStateBase> self_;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  using Value = Result<T, JoinError>;

  void complete(Value v) {
    finish([&] { result_.emplace(std::move(v)); });
  }

  std::optional<Value> take() {
    std::lock_guard lock(mu_);
    if (!finished_ || !result_) return std::nullopt;
    auto v = std::move(*result_);
    result_.reset();
    taken_ = true;
    return v;
  }
  bool taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  std::optional<Value> result_;
  bool taken_ = false;
};

}  // namespace detail

// Lets the holder abort a task and see whether it ended, without owning its result.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskStateBase> s) : state_(std::move(s)) {}
  void abort() const {
    if (state_) state_->abort();
  }
  bool is_finished() const { return !state_ || state_->is_finished(); }

 private:
  std::shared_ptr<detail::TaskStateBase> state_;
};

// The handle of a spawned task. Dropping it (or detach()) lets the task run on; abort() stops it
// at its next suspension point and its join then answers JoinError kCancelled.
template <class T>
class Task {
 public:
  using Value = Result<T, JoinError>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  bool valid() const { return state_ != nullptr; }
  void abort() const {
    if (state_) state_->abort();
  }
  void detach() { state_.reset(); }
  bool is_finished() const { return !state_ || state_->is_finished(); }
  AbortHandle abort_handle() const { return AbortHandle(state_); }

  // Waits for the task's end. Cancelling the waiting coroutine does not abort the task.
  boost::asio::awaitable<Value> join() { return join_impl(state_, std::nullopt); }
  // As join(), but gives up at the deadline with JoinError kDeadlineElapsed; the task runs on
  // and may be joined again.
  boost::asio::awaitable<Value> join_until(Clock::time_point deadline) { return join_impl(state_, deadline); }
  boost::asio::awaitable<Value> join_for(Clock::duration d) { return join_impl(state_, Clock::now() + d); }

  // From a thread outside the runtime (main thread at shutdown, tests).
  Value join_blocking() {
    if (!state_) return Err(JoinError{JoinError::Kind::kCancelled, {}});
    state_->wait_blocking();
    return take_or_error(*state_);
  }

  // wait_any source: ready once the task has ended.
  bool subscribe(const std::shared_ptr<detail::Waiter>& w) { return !state_ || state_->subscribe(w); }
  void unsubscribe(const detail::Waiter* w) {
    if (state_) state_->unsubscribe(w);
  }

 private:
  static Value take_or_error(detail::TaskState<T>& s) {
    if (auto v = s.take()) return std::move(*v);
    return Err(JoinError{JoinError::Kind::kPanicked, "task result already taken"});
  }

  static boost::asio::awaitable<Value> join_impl(std::shared_ptr<detail::TaskState<T>> s,
                                                 std::optional<Clock::time_point> deadline) {
    if (!s) co_return Err(JoinError{JoinError::Kind::kCancelled, {}});
    for (;;) {
      auto w = std::make_shared<detail::Waiter>();
      if (s->subscribe(w)) co_return take_or_error(*s);
      struct Unsub {
        detail::TaskState<T>* s;
        detail::Waiter* w;
        ~Unsub() { s->unsubscribe(w); }
      } unsub{s.get(), w.get()};
      auto outcome = co_await detail::wait(w, deadline);
      if (outcome == detail::Waiter::Outcome::kTimedOut && !s->is_finished()) {
        co_return Err(JoinError{JoinError::Kind::kDeadlineElapsed, {}});
      }
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
boost::asio::awaitable<void> run_into(std::shared_ptr<TaskState<T>> st, boost::asio::awaitable<T> aw) {
  // The start was posted before an abort's signal could be: a task aborted before its first
  // step never begins.
  if (st->abort_requested()) {
    st->complete(Err(JoinError{JoinError::Kind::kCancelled, {}}));
    co_return;
  }
  if constexpr (std::is_void_v<T>) {
    co_await std::move(aw);
    st->complete(Result<void, JoinError>());
  } else {
    T v = co_await std::move(aw);
    st->complete(Result<T, JoinError>(std::move(v)));
  }
}

// Where a task spawned on `ex` runs: a serial executor, so its steps never overlap. A strand over
// any_io_executor is heap-shared between copies, whose fence-based release ThreadSanitizer cannot
// follow, hence serial_executor. A caller that hands in a strand of the io_context already
// serialises the task; it runs there.
inline boost::asio::any_io_executor task_executor(const boost::asio::any_io_executor& ex) {
  namespace asio = boost::asio;
  if (ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr) return ex;
  return serial_executor(ex);
}

template <class T>
Task<T> spawn_on(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> aw) {
  namespace asio = boost::asio;
  auto st = std::make_shared<TaskState<T>>();
  st->self_ = st;
  // On a serial executor abort() can emit the cancellation where the task's steps run.
  asio::any_io_executor strand = task_executor(ex);
  st->executor_ = strand;
  // Completes the task as cancelled when the runtime drops it unfinished (shutdown), so joiners
  // never wait for a task that can no longer run. It also detaches the spawn's cancellation
  // hook, which holds the strand and must not outlive the runtime inside a kept handle.
  struct DroppedGuard {
    std::shared_ptr<TaskState<T>> st;
    bool done = false;
    ~DroppedGuard() {
      if (!st) return;
      if (!done) st->complete(Err(JoinError{JoinError::Kind::kCancelled, {}}));
      st->signal_.slot().clear();
    }
  };
  auto guard = std::make_shared<DroppedGuard>();
  guard->st = st;
  auto on_done = [st, guard](std::exception_ptr e) {
    guard->done = true;
    if (!e) return;
    if (st->abort_requested() && is_operation_aborted(e)) {
      st->complete(Err(JoinError{JoinError::Kind::kCancelled, {}}));
      return;
    }
    auto what = describe_exception(e);
    report_panic(what);
    st->complete(Err(JoinError{JoinError::Kind::kPanicked, what}));
  };
  asio::co_spawn(strand, run_into<T>(st, std::move(aw)),
                 asio::bind_cancellation_slot(st->signal_.slot(), asio::bind_executor(strand, std::move(on_done))));
  return Task<T>(std::move(st));
}

}  // namespace detail

// A group of child tasks with one owner. Dropping the set aborts every task still in it.
template <class T = void>
class TaskSet {
 public:
  using Value = Result<T, JoinError>;

  TaskSet() = default;
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&& o) noexcept {
    abort_all();
    tasks_ = std::move(o.tasks_);
    return *this;
  }
  ~TaskSet() { abort_all(); }

  void add(Task<T> t) {
    std::erase_if(tasks_, [](const Task<T>& x) { return !x.valid(); });
    tasks_.push_back(std::move(t));
  }
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  void abort_all() {
    for (auto& t : tasks_) t.abort();
  }
  void detach_all() { tasks_.clear(); }

  // The result of the next task to end, removed from the set; nothing when the set is empty.
  boost::asio::awaitable<std::optional<Value>> join_next() {
    for (;;) {
      if (tasks_.empty()) co_return std::nullopt;
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->is_finished()) {
          Task<T> t = std::move(*it);
          tasks_.erase(it);
          co_return co_await t.join();
        }
      }
      auto w = std::make_shared<detail::Waiter>();
      bool any = false;
      for (auto& t : tasks_) any = t.subscribe(w) || any;
      struct Unsub {
        std::vector<Task<T>>* ts;
        detail::Waiter* w;
        ~Unsub() {
          for (auto& t : *ts) t.unsubscribe(w);
        }
      } unsub{&tasks_, w.get()};
      if (!any) (void)co_await detail::wait(w);
    }
  }

  // Aborts every task and waits until all have ended.
  boost::asio::awaitable<void> shutdown() {
    abort_all();
    for (;;) {
      auto r = co_await join_next();
      if (!r) co_return;
    }
  }

 private:
  std::vector<Task<T>> tasks_;
};

}  // namespace brindlecrest::core::async
