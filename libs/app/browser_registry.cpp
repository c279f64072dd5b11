/*
 * Keeps the stored registry of running browsers in step with this process and counts who is using
 * each profile. Publishing, withdrawing and clearing are packed as jobs for the blocking pool, and
 * their failures end in the log. Driver marks are held in a process-wide list per profile: marking
 * appends a driver and returns a guard, and releasing the guard removes it and rewrites or clears
 * the stored driver. Claims are a separate count in memory, raised by claim() and lowered when the
 * claim object is destroyed.
 */
#include "app/browser_registry.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "platform/process_tree.hpp"

namespace brindlecrest::app {

namespace {

// The drivers of this process that hold each profile, earliest first.
struct HeldMarks {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>, std::less<>> by_profile;
};

HeldMarks& held_marks() {
  static HeldMarks* marks = new HeldMarks();  // used by guards released at exit
  return *marks;
}

}  // namespace

// The exchange lets the first call through, so an explicit release followed by the destructor
// gives back one mark, and a guard that was moved from gives back none. With drivers [A, B],
// releasing A stores B as the driver; releasing B then clears it.
void DriverGuard::release() {
  if (released_.exchange(true)) return;
  auto& marks = held_marks();
  // Held through the database write as well, so that the stored driver changes in the same order
  // as the list.
  std::lock_guard lock(marks.mu);
  std::optional<std::string> next;
  if (auto it = marks.by_profile.find(profile_id_); it != marks.by_profile.end()) {
    auto& drivers = it->second;
    // Erases one match only: the same driver name may be listed twice, once for each guard.
    if (auto mine = std::find(drivers.begin(), drivers.end(), driver_); mine != drivers.end()) drivers.erase(mine);
    if (drivers.empty()) marks.by_profile.erase(it);
    else next = drivers.front();
  }
  storage::Result<void> r = core::Ok;
  if (next) {
    if (auto set = storage::browser_endpoints::set_driver(db_, profile_id_, *next); !set) r = core::Err(set.error());
  } else {
    r = storage::browser_endpoints::clear_driver(db_, profile_id_);
  }
  if (!r)
    core::log::warn(kRegistryTarget, "Failed to clear the driver of a profile in the registry of running browsers",
                    {{"profile_id", profile_id_}, {"error", r.error().display()}});
}

std::uint64_t RegistryClaims::count(std::string_view profile_id) {
  std::lock_guard lock(mu);
  auto it = counts.find(profile_id);
  return it == counts.end() ? 0 : it->second;
}

// A claim that was moved from has a null pointer and lowers nothing. The last claim erases its
// entry, so the map keeps no zero counts.
RegistryClaim::~RegistryClaim() {
  if (!claims_) return;
  std::lock_guard lock(claims_->mu);
  auto it = claims_->counts.find(profile_id_);
  if (it == claims_->counts.end()) return;
  if (it->second <= 1) claims_->counts.erase(it);
  else --it->second;
}

namespace browser_registry {

// The outcome has two layers: the outer one fails when the job could not be joined, the inner one
// when the storage operation itself failed.
void log_update_failure(std::string_view context, const JobOutcome& outcome) {
  if (!outcome) {
    core::log::warn(kRegistryTarget, "The registry of running browsers task failed to join",
                    {{"context", context}, {"error", outcome.error().display()}});
    return;
  }
  if (!*outcome)
    core::log::warn(kRegistryTarget, "Failed to update the registry of running browsers",
                    {{"context", context}, {"error", outcome->error().display()}});
}

namespace {

// Runs one stored operation on the blocking pool and logs how it went. The job comes in built
// (g++ 12, core/async/runtime.hpp).
boost::asio::awaitable<void> run_logged(std::string context, std::function<storage::Result<void>()> job) {
  auto task = core::async::spawn_blocking(std::move(job));
  JobOutcome outcome = co_await task.join();
  log_update_failure(context, outcome);
}

}  // namespace

// Not a coroutine itself: it builds the job from copies and returns run_logged's awaitable, so
// nothing is written until the caller awaits or spawns it.
boost::asio::awaitable<void> publish(storage::Database db, std::string profile_id, std::uint16_t debug_port,
                                     std::optional<std::uint32_t> pid) {
  std::function<storage::Result<void>()> job = [db, profile_id, debug_port, pid] {
    return storage::browser_endpoints::publish(db, profile_id, debug_port, pid);
  };
  return run_logged("publish profile " + profile_id, std::move(job));
}

boost::asio::awaitable<void> withdraw(storage::Database db, std::string profile_id) {
  std::function<storage::Result<void>()> job = [db, profile_id] {
    return storage::browser_endpoints::withdraw(db, profile_id);
  };
  return run_logged("withdraw profile " + profile_id, std::move(job));
}

boost::asio::awaitable<void> clear(storage::Database db) {
  std::function<storage::Result<void>()> job = [db] { return storage::browser_endpoints::clear(db); };
  return run_logged("clear", std::move(job));
}

namespace {

// `tool_calls`: refused (none answered) while a tool server's call holds the entry.
std::optional<DriverGuard> mark(const storage::Database& db, std::string_view profile_id, std::string_view driver,
                                const std::function<bool(std::uint32_t)>& tool_calls) {
  auto& marks = held_marks();
  // Held from reading the list to appending to it, database write included, so that two drivers
  // marking at once cannot both take themselves for the first.
  std::lock_guard lock(marks.mu);
  auto& drivers = marks.by_profile[std::string(profile_id)];
  // The stored name stays that of the earliest holder: with A listed, marking B writes A again.
  const std::string first = drivers.empty() ? std::string(driver) : drivers.front();
  auto r = storage::browser_endpoints::set_driver(db, profile_id, first, tool_calls);
  if (r && *r == storage::browser_endpoints::Marked::ToolCall) {
    // The lookup above may have made an empty list; it is removed so that a refused mark leaves no
    // trace.
    if (drivers.empty()) marks.by_profile.erase(std::string(profile_id));
    return std::nullopt;
  }
  // Appended even when the write failed or no browser is published: the guard returned below takes
  // this mark off again, and the failure is just logged.
  drivers.emplace_back(driver);
  if (!r)
    core::log::warn(kRegistryTarget, "Failed to mark the profile as driven in the registry of running browsers",
                    {{"profile_id", profile_id}, {"error", r.error().display()}});
  else if (*r == storage::browser_endpoints::Marked::NoEntry)
    core::log::debug(kRegistryTarget, "No published browser to mark as driven", {{"profile_id", profile_id}});
  return DriverGuard(db, std::string(profile_id), std::string(driver));
}

}  // namespace

// Passes no predicate and takes the guard out unchecked, which relies on set_driver answering
// ToolCall only when it is given one.
DriverGuard mark_driven(const storage::Database& db, std::string_view profile_id, std::string_view driver) {
  return std::move(*mark(db, profile_id, driver, {}));
}

core::Result<DriverGuard, std::string> claim_driven(const storage::Database& db, std::string_view profile_id,
                                                    std::string_view driver) {
  // Passing a predicate on process ids is what makes a refusal possible here. When refused,
  // nothing was added to the list, so there is no guard to release.
  auto marked = mark(db, profile_id, driver, platform::process::process_runs);
  if (!marked)
    return core::Err("Profile '" + std::string(profile_id) +
                     "' is in the middle of a page action of an AI assistant (through the Brindlecrest tool "
                     "server). Try again in a moment, when it has finished.");
  return std::move(*marked);
}

RegistryClaim claim(const std::shared_ptr<RegistryClaims>& claims, std::string_view profile_id) {
  {
    std::lock_guard lock(claims->mu);
    auto [it, inserted] = claims->counts.try_emplace(std::string(profile_id), 0);
    // Stops at the largest value, since wrapping round to 0 would make a profile with claims look
    // free. Two claims give 2, and dropping one leaves 1.
    if (it->second != std::numeric_limits<std::uint64_t>::max()) ++it->second;
  }
  return RegistryClaim(claims, std::string(profile_id));
}

}  // namespace browser_registry

}  // namespace brindlecrest::app
