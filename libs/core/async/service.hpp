#pragma once

// The stop contract of long-lived services (process manager, relays, bridge, shell): a service
// starts once; stop asks its work to wind down, waits for it until a deadline, then forces what
// is left; stopping again, or from several callers at once, is harmless.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/async/cancellation.hpp"
#include "core/async/waiter.hpp"
#include "core/result.hpp"

namespace brindlecrest::core::async {

namespace detail {
struct ServiceState;
}

// Why a lifecycle refused a request.
struct ServiceError {
  enum class Kind {
    kAlreadyStarted,  // start() on a service that runs
    kNotStarted,      // spawn() before start()
    kStopped,         // start() or spawn() once a stop has begun
  };
  Kind kind = Kind::kStopped;
  std::string service;

  // "<service> is already running", "<service> is not running", "<service> is stopping or stopped".
  std::string display() const;
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// How a stop ended.
struct StopReport {
  enum class Outcome {
    kDrained,  // all in-flight work ended by itself before the deadline
    kForced,   // the deadline passed with work still running; that work was forced to end
  };
  Outcome outcome = Outcome::kDrained;
  std::size_t forced = 0;  // pieces of work still running at the deadline

  bool drained() const { return outcome == Outcome::kDrained; }
  friend bool operator==(const StopReport&, const StopReport&) = default;
};

// What the owner of services (the shell) stops them through. Each service starts through a call
// of its own, since what starting needs and how it fails differ.
class Service {
 public:
  virtual ~Service() = default;

  // Stops the service as ServiceLifecycle::stop() does. Safe to call more than once.
  virtual boost::asio::awaitable<StopReport> stop(Clock::time_point deadline) = 0;
  boost::asio::awaitable<StopReport> stop_for(Clock::duration d) { return stop(Clock::now() + d); }
};

// The state a service keeps to follow the contract: whether it was started, the token its loops
// watch, and its in-flight work (tasks spawned through it). A service holds one and forwards its
// start and stop to it.
class ServiceLifecycle {
 public:
  // `name` goes into errors and the log. `force` runs once, on the stop whose deadline passed with
  // work still running, just before that work is aborted: the place to kill a process tree or close
  // a listener that no task owns.
  explicit ServiceLifecycle(std::string name, std::function<void()> force = {});
  // A lifecycle dropped without a stop aborts whatever still runs (without waiting for it).
  ~ServiceLifecycle();
  ServiceLifecycle(const ServiceLifecycle&) = delete;
  ServiceLifecycle& operator=(const ServiceLifecycle&) = delete;

  // Once only: fails with kAlreadyStarted while running and kStopped once a stop has begun.
  Result<void, ServiceError> start();
  // Started and no stop begun.
  bool running() const;
  // Work spawned through spawn() that has not ended yet.
  std::size_t in_flight() const;

  // Cancelled the moment a stop begins: accept loops end and in-flight work winds down when it is.
  const CancellationToken& stopping() const;

  // Runs `work` on `ex` as in-flight work that stop waits for. Refused (and `work` dropped unrun)
  // before start() and once a stop has begun, so that nothing new begins during a stop.
  Result<void, ServiceError> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> work);

  // Begins the stop: cancels stopping(), refuses new work and waits for the in-flight work until
  // `deadline`. When the deadline passes first, runs the force hook, aborts the remaining tasks
  // (they end at their next suspension point) and waits for them to end; the report says
  // kForced. A second call, concurrent or later, waits for the first stop and answers its report;
  // a stop before start() answers kDrained at once. The stop runs in a task of its own, so
  // cancelling a caller leaves the stop going.
  boost::asio::awaitable<StopReport> stop(Clock::time_point deadline);

 private:
  std::shared_ptr<detail::ServiceState> state_;
};

}  // namespace brindlecrest::core::async
