/*
 * Carries a service through idle, running, stopping and stopped, and tracks the tasks it spawns in
 * a map under one mutex. Each task carries an object that erases its map entry when the task's
 * frame dies, and an empty map is what a stop waits for. The first stop of a running service
 * starts a separate task that cancels the token, waits, forces what is left and publishes a
 * report. Every caller of stop() then reads that same report.
 */
#include "core/async/service.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::core::async {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kServiceLog = "brindlecrest::core::async";
}

std::string ServiceError::display() const {
  switch (kind) {
    case Kind::kAlreadyStarted: return service + " is already running";
    case Kind::kNotStarted: return service + " is not running";
    case Kind::kStopped: return service + " is stopping or stopped";
  }
  return service + " refused the request";
}

namespace detail {

struct ServiceState {
  enum class Phase { kIdle, kRunning, kStopping, kStopped };

  std::string name;
  std::function<void()> force;
  // Cancelled only while mu is not held, so whatever the cancellation sets off may take mu itself.
  CancellationToken stopping;

  mutable std::mutex mu;
  Phase phase = Phase::kIdle;
  // Set once the force step has collected the handles: work registered later aborts itself.
  bool forcing = false;
  // Ids are not reused, so a late leave() cannot erase the entry of newer work.
  std::uint64_t next_id = 0;
  // An entry lives from spawn() until its task's frame is gone; the handle is filled in just
  // after the task is spawned.
  std::unordered_map<std::uint64_t, AbortHandle> work;
  detail::WaitList idle_waiters;
  // Stays empty until the stop is complete; its presence is what wait_report() waits for.
  std::optional<StopReport> report;
  detail::WaitList report_waiters;

  void leave(std::uint64_t id) {
    std::lock_guard lock(mu);
    work.erase(id);
    if (work.empty()) idle_waiters.wake_all();
  }

  // Sets the flag and copies the handles in one locked step: a handle is either in the copy or, if
  // filled in later, its spawn() sees the flag. The caller aborts after the lock is gone, since a
  // task that ends calls leave(), which takes mu.
  std::vector<AbortHandle> begin_forcing() {
    std::lock_guard lock(mu);
    forcing = true;
    std::vector<AbortHandle> out;
    out.reserve(work.size());
    for (const auto& [id, handle] : work) out.push_back(handle);
    return out;
  }
};

}  // namespace detail

namespace {

using State = detail::ServiceState;

// Removes the work's entry when the task's frame is destroyed: after it ran to its end, threw, was
// aborted, or was dropped unrun by a runtime that shut down. A coroutine parameter, so that it
// goes with the frame even when the body never started.
class LeaveOnDestroy {
 public:
  LeaveOnDestroy(std::shared_ptr<State> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
  // The moved-from object holds no state, so only the one that ends up in the frame calls leave().
  LeaveOnDestroy(LeaveOnDestroy&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) {}
  LeaveOnDestroy(const LeaveOnDestroy&) = delete;
  LeaveOnDestroy& operator=(const LeaveOnDestroy&) = delete;
  LeaveOnDestroy& operator=(LeaveOnDestroy&&) = delete;
  ~LeaveOnDestroy() {
    if (s_) s_->leave(id_);
  }

 private:
  std::shared_ptr<State> s_;
  std::uint64_t id_;
};

asio::awaitable<void> tracked(LeaveOnDestroy leave, asio::awaitable<void> work) {
  (void)leave;
  co_await std::move(work);
}

// Waits until `done(*s)` holds, read under the state's lock, with waiters joining `list`; false
// when the deadline passed first.
template <class Done>
asio::awaitable<bool> wait_for(std::shared_ptr<State> s, detail::WaitList State::*list, Done done,
                               std::optional<Clock::time_point> deadline) {
  for (;;) {
    auto w = std::make_shared<detail::Waiter>();
    {
      std::lock_guard lock(s->mu);
      // Testing and joining the list under one lock means a change cannot fall between them and be
      // missed.
      if (done(*s)) co_return true;
      ((*s).*list).add(w);
    }
    struct Unsub {
      State* s;
      detail::WaitList State::*list;
      detail::Waiter* w;
      ~Unsub() {
        std::lock_guard lock(s->mu);
        ((*s).*list).remove(w);
      }
    } unsub{s.get(), list, w.get()};
    // The condition may have come true just as the deadline passed, so it is read once more and
    // work that ended in time still counts as drained.
    if (co_await detail::wait(w, deadline) == detail::Waiter::Outcome::kTimedOut) {
      std::lock_guard lock(s->mu);
      co_return done(*s);
    }
  }
}

// True once no work is left; false when the deadline passed first.
asio::awaitable<bool> wait_idle(std::shared_ptr<State> s, std::optional<Clock::time_point> deadline) {
  return wait_for(
      std::move(s), &State::idle_waiters, [](const State& st) { return st.work.empty(); }, deadline);
}

// Runs in its own task, once per lifecycle, as only the step from running to stopping spawns it.
asio::awaitable<void> run_stop(std::shared_ptr<State> s, Clock::time_point deadline) {
  s->stopping.cancel();
  StopReport report;
  if (!co_await wait_idle(s, deadline)) {
    auto handles = s->begin_forcing();
    report.outcome = StopReport::Outcome::kForced;
    // If 2 of 5 tasks are still in the map here, the report says forced with a count of 2, even if
    // one then ends before its abort.
    report.forced = handles.size();
    log::warn(kServiceLog, "Service stop deadline passed; forcing the remaining work",
              {{"service", s->name}, {"forced", report.forced}});
    if (s->force) {
      // An exception from the hook must not end this coroutine: the tasks would not be aborted,
      // and callers waiting for the report would never get it.
      try {
        s->force();
      } catch (...) {
        report_panic(detail::describe_exception(std::current_exception()));
      }
    }
    for (const auto& h : handles) h.abort();
    (void)co_await wait_idle(s, std::nullopt);
  }
  // Phase and report change under one lock, before the wake, so a woken caller finds the report in
  // place.
  std::lock_guard lock(s->mu);
  s->phase = State::Phase::kStopped;
  s->report = report;
  s->report_waiters.wake_all();
}

asio::awaitable<StopReport> wait_report(std::shared_ptr<State> s) {
  (void)co_await wait_for(
      s, &State::report_waiters, [](const State& st) { return st.report.has_value(); }, std::nullopt);
  std::lock_guard lock(s->mu);
  co_return *s->report;
}

}  // namespace

ServiceLifecycle::ServiceLifecycle(std::string name, std::function<void()> force)
    : state_(std::make_shared<detail::ServiceState>()) {
  state_->name = std::move(name);
  state_->force = std::move(force);
}

ServiceLifecycle::~ServiceLifecycle() {
  {
    std::lock_guard lock(state_->mu);
    // A stop already under way keeps its phase, because its task shares the state and will finish
    // and publish the report.
    if (state_->phase != State::Phase::kStopping) state_->phase = State::Phase::kStopped;
  }
  state_->stopping.cancel();
  // The lock above is released by now; begin_forcing() takes the same non-recursive mutex.
  for (const auto& h : state_->begin_forcing()) h.abort();
}

Result<void, ServiceError> ServiceLifecycle::start() {
  std::lock_guard lock(state_->mu);
  switch (state_->phase) {
    case State::Phase::kIdle: state_->phase = State::Phase::kRunning; return {};
    case State::Phase::kRunning: return Err(ServiceError{ServiceError::Kind::kAlreadyStarted, state_->name});
    case State::Phase::kStopping:
    case State::Phase::kStopped: break;
  }
  return Err(ServiceError{ServiceError::Kind::kStopped, state_->name});
}

bool ServiceLifecycle::running() const {
  std::lock_guard lock(state_->mu);
  return state_->phase == State::Phase::kRunning;
}

std::size_t ServiceLifecycle::in_flight() const {
  std::lock_guard lock(state_->mu);
  return state_->work.size();
}

const CancellationToken& ServiceLifecycle::stopping() const { return state_->stopping; }

Result<void, ServiceError> ServiceLifecycle::spawn(const asio::any_io_executor& ex, asio::awaitable<void> work) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->phase == State::Phase::kIdle) {
      return Err(ServiceError{ServiceError::Kind::kNotStarted, state_->name});
    }
    if (state_->phase != State::Phase::kRunning) {
      return Err(ServiceError{ServiceError::Kind::kStopped, state_->name});
    }
    id = state_->next_id++;
    // Entered before the task exists, with an empty handle, so a stop beginning right now already
    // waits for this work.
    state_->work.emplace(id, AbortHandle{});
  }
  // Not under the lock: the task may end, and leave, before spawn_on returns.
  auto task = detail::spawn_on<void>(ex, tracked(LeaveOnDestroy(state_, id), std::move(work)));
  // Taken before detach() gives the task up, as the map needs a way to abort it later.
  auto handle = task.abort_handle();
  task.detach();
  bool abort_now = false;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->work.find(id);
    // No entry means the task has already ended and left; adding one now would keep a stop waiting
    // forever.
    if (it != state_->work.end()) {
      it->second = handle;
      abort_now = state_->forcing;
    }
  }
  // Covers a force step that ran between the two locked blocks and copied only the empty handle.
  if (abort_now) handle.abort();
  return {};
}

asio::awaitable<StopReport> ServiceLifecycle::stop(Clock::time_point deadline) {
  auto s = state_;
  bool begin = false;
  {
    std::lock_guard lock(s->mu);
    // Nothing was ever started, so the default report (drained, 0 forced) is stored directly and
    // the wait below returns at once.
    if (s->phase == State::Phase::kIdle) {
      s->phase = State::Phase::kStopped;
      s->report = StopReport{};
    } else if (s->phase == State::Phase::kRunning) {
      s->phase = State::Phase::kStopping;
      begin = true;
    }
  }
  if (begin) {
    auto ex = co_await asio::this_coro::executor;
    // Spawned directly and not through spawn(), which would refuse it in this phase; as tracked
    // work it would also wait for itself to end.
    detail::spawn_on<void>(ex, run_stop(s, deadline)).detach();
  } else {
    // A stop from idle has no run_stop() to cancel the token, so it is done here.
    s->stopping.cancel();
  }
  co_return co_await wait_report(std::move(s));
}

}  // namespace brindlecrest::core::async
