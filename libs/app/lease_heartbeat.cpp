/*
 * Runs one coroutine, beat(), that wakes once per interval and hands a renewal to a blocking task,
 * sending along the generation it got back last. The coroutine and the LeaseHeartbeat handle share
 * one State, so the coroutine can outlive the handle, whose destructor only cancels the stop
 * token. After start() only beat() changes the generation; a renewal that fails goes through
 * State::fail() and ends the loop. Code that needs the final generation has to wait for the task
 * through stop() or stop_blocking().
 */
#include "app/lease_heartbeat.hpp"

#include <algorithm>

#include "core/async/runtime.hpp"
#include "core/async/interval.hpp"
#include "core/async/select.hpp"
#include "core/async/waiter.hpp"
#include "core/log/log.hpp"
#include "storage/lease_repo.hpp"

namespace brindlecrest::app {

namespace async = core::async;
namespace log = core::log;

struct LeaseHeartbeat::State {
  storage::LeaseRepository leases;
  Options options;
  std::atomic<std::int64_t> generation{0};
  std::atomic<std::uint64_t> renewals{0};
  async::CancellationToken stop;
  async::CancellationToken lost;
  mutable std::mutex mu;
  std::optional<RunServiceError> failure;

  State(storage::Database db, Options o) : leases(std::move(db)), options(std::move(o)) {
    generation = options.generation;
  }

  // The reason is stored before the token is cancelled, so whoever wakes on lost() already finds
  // it in failure(). The lock is released first, so nothing woken by the cancel meets a held
  // mutex.
  void fail(RunServiceError e) {
    {
      std::lock_guard lock(mu);
      failure = std::move(e);
    }
    lost.cancel();
  }
};

namespace {

// Holds the State and not the handle: a reference to the handle would keep its destructor from
// ever asking for the stop.
boost::asio::awaitable<void> beat(std::shared_ptr<LeaseHeartbeat::State> st) {
  const auto interval = std::chrono::duration_cast<async::Clock::duration>(st->options.interval);
  auto next = async::Clock::now() + interval;
  for (;;) {
    if (co_await async::wait_any(next, st->stop)) co_return;
    const std::int64_t generation = st->generation.load();
    // The closure takes copies, so the blocking task does not depend on this frame or on the
    // State.
    auto renewal = async::spawn_blocking([leases = st->leases, o = st->options, generation] {
      return leases.renew_profile_lease(o.profile_id, o.run_id, generation, o.ttl_secs);
    });
    // Not raced with the stop token: a renewal that reached the store must be seen to its end,
    // or the generation kept here would fall behind the stored one.
    auto joined = co_await renewal.join();
    const std::string& profile = st->options.profile_id;
    if (!joined) {
      const std::string error = joined.error().display();
      log::warn(kProvisionerTarget, "Lease renewal task join failed", {{"profile", profile}, {"error", error}});
      st->fail(RunServiceError::task_join(joined.error()));
      co_return;
    }
    if (!*joined) {
      const std::string error = joined->error().display();
      log::warn(kProvisionerTarget, "Failed to renew profile lease heartbeat",
                {{"profile", profile}, {"error", error}});
      st->fail(RunServiceError::lease_lost(joined->error().display()));
      co_return;
    }
    const std::int64_t renewed = (**joined).generation;
    st->generation.exchange(renewed);
    ++st->renewals;
    log::trace(kProvisionerTarget, "Renewed profile lease heartbeat", {{"profile", profile}, {"generation", renewed}});
    next = async::next_tick_after(next, interval, async::Clock::now());
  }
}

}  // namespace

std::chrono::milliseconds heartbeat_interval(std::uint64_t ttl_secs) {
  // 60 s gives 20000 ms and 1 s gives 333 ms; 0 s would give 0 and is raised to 50 ms, so the loop
  // cannot spin.
  return std::max(std::chrono::milliseconds(ttl_secs * 1000 / 3), std::chrono::milliseconds(50));
}

std::shared_ptr<LeaseHeartbeat> LeaseHeartbeat::start(storage::Database db, Options options) {
  // Settled before the options are moved into the State, since beat() reads the interval from
  // there.
  if (options.interval.count() <= 0) options.interval = heartbeat_interval(options.ttl_secs);
  auto state = std::make_shared<State>(std::move(db), std::move(options));
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<LeaseHeartbeat> hb(new LeaseHeartbeat(state));
  hb->task_ = async::spawn(beat(state));
  return hb;
}

LeaseHeartbeat::~LeaseHeartbeat() { request_stop(); }

const std::string& LeaseHeartbeat::profile_id() const { return state_->options.profile_id; }
std::int64_t LeaseHeartbeat::generation() const { return state_->generation.load(); }
std::uint64_t LeaseHeartbeat::renewals() const { return state_->renewals.load(); }
const async::CancellationToken& LeaseHeartbeat::lost() const { return state_->lost; }

std::optional<RunServiceError> LeaseHeartbeat::failure() const {
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

void LeaseHeartbeat::request_stop() { state_->stop.cancel(); }

boost::asio::awaitable<std::int64_t> LeaseHeartbeat::stop() {
  request_stop();
  // The task ends by itself once stopped; waiting on it is only ever waiting for a renewal.
  (void)co_await async::wait_any(std::nullopt, task_);
  co_return state_->generation.load();
}

std::int64_t LeaseHeartbeat::stop_blocking() {
  request_stop();
  if (!task_.is_finished()) (void)task_.join_blocking();
  return state_->generation.load();
}

}  // namespace brindlecrest::app
