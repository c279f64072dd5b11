#include "core/async/waiter.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>

#include <atomic>
#include <vector>

namespace brindlecrest::core::async {
namespace asio = boost::asio;
namespace bi = boost::intrusive;

namespace detail {

class WaiterService;

using ListHook = bi::list_member_hook<>;
using SetHook = bi::set_member_hook<>;

// A wait in progress: the suspended coroutine's handler and the wait's place in its service.
// One allocation per wait, handler included.
struct Waiter::Suspension {
  Waiter* owner = nullptr;
  WaiterService* service = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  // Guarded by the service's lock.
  bool registered = false;
  bool has_deadline = false;
  ListHook in_list;
  SetHook in_deadlines;

  virtual ~Suspension() = default;
  virtual void resume(boost::system::error_code ec, Waiter::Resume how) = 0;
};

namespace {

template <class Handler>
struct SuspensionOf final : Waiter::Suspension {
  explicit SuspensionOf(Handler h) : handler(std::move(h)) {}
  void resume(boost::system::error_code ec, Waiter::Resume how) override {
    // A deferred handler is a continuation of the running step: Asio keeps it on this thread.
    if (how == Waiter::Resume::kAfterThisStep) {
      asio::defer(asio::append(std::move(handler), ec));
    } else {
      asio::post(asio::append(std::move(handler), ec));
    }
  }
  Handler handler;
};

struct ByDeadline {
  bool operator()(const Waiter::Suspension& a, const Waiter::Suspension& b) const { return a.deadline < b.deadline; }
};

using SuspendedList =
    bi::list<Waiter::Suspension, bi::member_hook<Waiter::Suspension, ListHook, &Waiter::Suspension::in_list>,
             bi::constant_time_size<false>>;
using DeadlineSet =
    bi::multiset<Waiter::Suspension, bi::member_hook<Waiter::Suspension, SetHook, &Waiter::Suspension::in_deadlines>,
                 bi::compare<ByDeadline>, bi::constant_time_size<false>>;

// Bumped whenever a service goes away, so that a thread's cached lookup is not trusted past it.
std::atomic<std::uint64_t> g_service_generation{0};

}  // namespace

// The waits suspended on one io_context. It holds their handlers' lifetimes to the context's: a
// context shut down destroys the waits still suspended (and with them the coroutines that own
// them), as it destroys pending I/O. It also serves every wait's deadline from one timer, so that
// a wait that ends before its deadline (a command answered within its time-out) costs no timer.
class WaiterService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit WaiterService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  ~WaiterService() override { g_service_generation.fetch_add(1); }

  // The service of the context under `ex`, looked up once per thread and context.
  static WaiterService& of(const asio::any_io_executor& ex) {
    struct Cached {
      asio::execution_context* ctx = nullptr;
      WaiterService* service = nullptr;
      std::uint64_t generation = 0;
    };
    thread_local Cached cached;
    auto& ctx = asio::query(ex, asio::execution::context);
    const auto generation = g_service_generation.load();
    if (cached.ctx != &ctx || cached.generation != generation) {
      cached = Cached{&ctx, &asio::use_service<WaiterService>(ctx), generation};
    }
    return *cached.service;
  }

  // `ex` is the waiting coroutine's executor; the deadline timer runs on the io_context under it.
  void add(Waiter::Suspension& s, const asio::any_io_executor& ex) {
    std::lock_guard lock(mu_);
    s.registered = true;
    suspended_.push_back(s);
    if (s.has_deadline) {
      if (!timer_) timer_.emplace(io_executor_of(ex));
      deadlines_.insert(s);
      arm_locked();
    }
  }

  void remove(Waiter::Suspension& s) {
    std::lock_guard lock(mu_);
    if (!s.registered) return;
    s.registered = false;
    suspended_.erase(suspended_.iterator_to(s));
    if (s.in_deadlines.is_linked()) deadlines_.erase(deadlines_.iterator_to(s));
  }

 private:
  static asio::any_io_executor io_executor_of(const asio::any_io_executor& ex) {
    using IoExecutor = asio::io_context::executor_type;
    if (const auto* io = ex.target<IoExecutor>()) return *io;
    if (const auto* st = ex.target<asio::strand<IoExecutor>>()) return st->get_inner_executor();
    return ex;
  }

  // The timer waits for the earliest deadline; a deadline removed early leaves it armed, and
  // when it fires it serves what is due and waits for the next one.
  void arm_locked() {
    if (deadlines_.empty()) return;
    const auto earliest = deadlines_.begin()->deadline;
    if (earliest >= armed_) return;
    armed_ = earliest;
    timer_->expires_at(earliest);
    timer_->async_wait([this](boost::system::error_code ec) { on_timer(ec); });
  }

  void on_timer(boost::system::error_code ec) {
    // Aborted: re-armed for an earlier deadline, or shut down.
    if (ec == asio::error::operation_aborted) return;
    std::vector<std::pair<std::shared_ptr<Waiter>, const Waiter::Suspension*>> due;
    {
      std::lock_guard lock(mu_);
      if (shut_) return;
      armed_ = Clock::time_point::max();
      const auto now = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->deadline <= now) {
        Waiter::Suspension& s = *deadlines_.begin();
        deadlines_.erase(deadlines_.begin());
        // A registered wait holds its coroutine, and the coroutine its waiter.
        due.emplace_back(s.owner->shared_from_this(), &s);
      }
      arm_locked();
    }
    for (auto& [w, s] : due) w->resume(s, asio::error::timed_out);
  }

  void shutdown() override {
    std::vector<std::shared_ptr<Waiter>> suspended;
    {
      std::lock_guard lock(mu_);
      shut_ = true;
      for (auto& s : suspended_) {
        s.registered = false;
        suspended.push_back(s.owner->shared_from_this());
      }
      deadlines_.clear();
      suspended_.clear();
      // The timer's own service is newer than this one, so it is destroyed first: the timer goes
      // now, while that service is only shut down.
      timer_.reset();
    }
    for (auto& w : suspended) {
      std::unique_ptr<Waiter::Suspension> s;
      {
        std::lock_guard lock(w->mu_);
        s = std::move(w->suspension_);
      }
      // Destroys the coroutine, outside every lock.
      s.reset();
    }
  }

  std::mutex mu_;
  bool shut_ = false;
  SuspendedList suspended_;
  DeadlineSet deadlines_;
  std::optional<asio::steady_timer> timer_;
  Clock::time_point armed_ = Clock::time_point::max();
};

asio::execution_context::id WaiterService::id;

// Installed in the waiting coroutine's cancellation slot: a task abort or a losing branch resumes
// the wait at once. It may outlive the wait, and then finds nothing to resume.
struct CancelWait {
  std::weak_ptr<Waiter> waiter;
  const Waiter::Suspension* suspension;
  void operator()(asio::cancellation_type) const {
    if (auto w = waiter.lock()) w->resume(suspension, asio::error::operation_aborted);
  }
};

Waiter::Waiter() = default;

Waiter::~Waiter() {
  if (suspension_) suspension_->service->remove(*suspension_);
}

void Waiter::wake(Resume how) {
  std::unique_ptr<Suspension> s;
  {
    std::lock_guard lock(mu_);
    if (woken_) return;
    woken_ = true;
    if (suspension_) {
      suspension_->service->remove(*suspension_);
      s = std::move(suspension_);
    }
  }
  if (s) s->resume({}, how);
}

void Waiter::resume(const Suspension* only, boost::system::error_code ec, Resume how) {
  std::unique_ptr<Suspension> s;
  {
    std::lock_guard lock(mu_);
    if (!suspension_ || (only && suspension_.get() != only)) return;
    suspension_->service->remove(*suspension_);
    s = std::move(suspension_);
  }
  s->resume(ec, how);
}

bool Waiter::woken() const {
  std::lock_guard lock(mu_);
  return woken_;
}

asio::awaitable<Waiter::Outcome> wait(std::shared_ptr<Waiter> owner, std::optional<Clock::time_point> deadline) {
  // The caller keeps its own reference while suspended here; the initiation below captures only
  // a raw pointer (g++ 12, core/async/runtime.hpp: no owning temporary in a co_await).
  Waiter* w = owner.get();
  {
    std::lock_guard lock(w->mu_);
    if (w->woken_) co_return Waiter::Outcome::kWoken;
  }
  if (deadline == Clock::time_point::max()) deadline.reset();
  auto [ec] =
      co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&, void(boost::system::error_code)>(
          [w, deadline](auto handler) {
            const auto ex = asio::get_associated_executor(handler);
            auto& service = WaiterService::of(ex);
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lock(w->mu_);
            // A wake that raced the start of the wait is seen here, under the waiter's lock.
            if (w->woken_ || (deadline && *deadline <= Clock::now())) {
              const boost::system::error_code ec = w->woken_ ? boost::system::error_code{} : asio::error::timed_out;
              lock.unlock();
              asio::post(asio::append(std::move(handler), ec));
              return;
            }
            auto s = std::make_unique<SuspensionOf<decltype(handler)>>(std::move(handler));
            s->owner = w;
            s->service = &service;
            if (deadline) {
              s->has_deadline = true;
              s->deadline = *deadline;
            }
            if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{w->weak_from_this(), s.get()});
            service.add(*s, ex);
            w->suspension_ = std::move(s);
          },
          asio::as_tuple(asio::use_awaitable));
  // A wake that raced a cancellation loses, so an aborted task takes nothing from its source
  // after the abort was requested.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "wait");
  }
  if (w->woken()) co_return Waiter::Outcome::kWoken;
  if (ec == asio::error::operation_aborted) {
    throw boost::system::system_error(asio::error::operation_aborted, "wait");
  }
  co_return Waiter::Outcome::kTimedOut;
}

}  // namespace detail

asio::awaitable<void> sleep_until(Clock::time_point t) {
  auto w = std::make_shared<detail::Waiter>();
  (void)co_await detail::wait(w, t);
}

asio::awaitable<void> sleep_for(Clock::duration d) { co_await sleep_until(Clock::now() + d); }

asio::awaitable<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

}  // namespace brindlecrest::core::async
