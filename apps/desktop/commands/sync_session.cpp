#include "desktop/commands/sync_session.hpp"

// g++ 12 misreads the coroutine frame allocator of Asio awaitables.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include "browser/sync/master_capture.hpp"
#include "browser/sync/session_manager.hpp"
#include "core/async/join_all.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/helpers.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/safety/state_probes.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::synchronizer_cmd {

namespace {

namespace asio = boost::asio;
namespace sync = browser::sync;
using dto::AppErrorDto;

constexpr std::string_view kTarget = "brindlecrest_desktop::commands::synchronizer_cmd";
constexpr auto kCaptureStopLimit = std::chrono::seconds(3);
constexpr std::string_view kCaptureStopTimeout = "Timed out stopping master capture after 3 seconds";

// Where a running profile's browser can be reached; none while it has no browser.
std::optional<browser::cdp::CdpTarget> browser_of(const AppState& state, const std::string& profile_id) {
  const auto port = state.process_manager->debug_port_of(profile_id);
  const auto pid = state.process_manager->pid_of(profile_id);
  if (!port || !pid) return std::nullopt;
  return browser::cdp::CdpTarget{*pid, nullptr, *port};
}

sync::StateListener announce_to(Application* app) {
  return [app](const sync::SlaveStateChange& change) {
    if (app == nullptr) return;
    app->emit(dto::kSynchronizerSlaveStateChanged,
              core::json::write_text(dto::SynchronizerSlaveStateChangedEvent{change.session_id, change.profile_id,
                                                                             change.state, change.reason}));
  };
}

// The ids in their order without repeats, each checked as an identifier.
core::Result<std::vector<std::string>, AppErrorDto> checked_ids(std::vector<std::string> ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& id : ids) {
    if (auto valid = commands::validate_id_argument("slave_profile_id", id); !valid) return core::Err(valid.error());
    if (seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

struct Joined {
  std::string profile_id;
  std::optional<std::string> failure;
};

// Adds the slaves side by side; one that cannot be reached is reported and left out.
asio::awaitable<std::vector<std::string>> join_slaves(std::shared_ptr<sync::SessionManager> session,
                                                      std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves,
                                                      proto::InputSyncMode mode, Application* app) {
  std::vector<asio::awaitable<Joined>> work;
  for (auto& [id, target] : slaves) {
    work.push_back([](std::shared_ptr<sync::SessionManager> session, std::string id, browser::cdp::CdpTarget target,
                      proto::InputSyncMode mode) -> asio::awaitable<Joined> {
      auto added = co_await session->add_slave(id, std::move(target), mode);
      if (added) co_return Joined{std::move(id), std::nullopt};
      co_return Joined{std::move(id), added.error().display()};
    }(session, id, target, mode));
  }
  std::vector<std::string> joined;
  for (auto& result : co_await core::async::join_all(std::move(work))) {
    if (!result.failure) {
      joined.push_back(std::move(result.profile_id));
      continue;
    }
    core::log::warn(kTarget, "Failed to add a synchronizer slave",
                    {{"profile_id", result.profile_id}, {"error", *result.failure}});
    announce_to(app)({session->session_id(), result.profile_id, proto::SlaveActorState::Terminated,
                      "could not reach the slave's browser: " + *result.failure});
  }
  co_return joined;
}

asio::awaitable<std::shared_ptr<sync::SessionManager>> current_session(AppState& state) {
  auto slot = co_await state.sync_session.read();
  co_return *slot;
}

sync::SessionOptions session_options(const AppState& state) {
  sync::SessionOptions options;
  options.slave.discovery = state.process_manager->options().discovery;
  return options;
}

}  // namespace

asio::awaitable<Telemetry> start_session(std::shared_ptr<AppState> state, Application* app, std::string master_id,
                                         std::vector<std::string> slave_ids, std::optional<proto::InputSyncMode> mode) {
  if (auto valid = commands::validate_id_argument("master_profile_id", master_id); !valid)
    co_return core::Err(valid.error());
  auto ids = checked_ids(std::move(slave_ids));
  if (!ids) co_return core::Err(std::move(ids).error());
  if (std::find(ids->begin(), ids->end(), master_id) != ids->end())
    co_return core::Err(AppErrorDto::invalid_input("The master profile cannot also be a slave"));

  bool active = false;
  {
    std::shared_lock lock(state->sync_master_mu);
    active = state->sync_master_id.has_value();
  }
  if (active || co_await current_session(*state)) (void)co_await stop_session(state);
  dto::ActionTarget target;
  target.profile_id = master_id;
  target.profile_ids = *ids;
  auto permit = state->safety_gate->begin_action(StateGateProbes(*state), dto::GatedAction::StartSynchronizer, target);
  if (!permit) co_return core::Err(ipc::from_gate_refusal(permit.error()));

  auto master = browser_of(*state, master_id);
  if (!master) co_return core::Err(AppErrorDto::conflict("Master profile '" + master_id + "' is not running"));
  std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves;
  for (const auto& id : *ids) {
    auto slave = browser_of(*state, id);
    if (!slave) co_return core::Err(AppErrorDto::conflict("Slave profile '" + id + "' is not running"));
    slaves.emplace_back(id, *slave);
  }

  sync::CaptureOptions capture_options;
  capture_options.discovery = state->process_manager->options().discovery;
  auto started = co_await sync::MasterCapture::start(*master, capture_options);
  if (!started) {
    co_return core::Err(AppErrorDto::internal("Failed to capture the input of profile " + master_id + ": " +
                                              started.error().display()));
  }
  auto capture = std::move(started).value();
  auto events = capture->take_events();
  auto session = sync::SessionManager::create(master_id, session_options(*state), announce_to(app));
  auto joined = co_await join_slaves(session, std::move(slaves), mode.value_or(proto::InputSyncMode::Text), app);

  // Held together while the session goes in, in the order the stop takes them one by one.
  auto forwarder_slot = co_await state->sync_forwarder_task.write();
  auto capture_slot = co_await state->sync_master_capture.write();
  auto session_slot = co_await state->sync_session.write();
  if (*forwarder_slot || *capture_slot || *session_slot || state->shutting_down.load()) {
    // Another start got there first, or the application is ending.
    capture->abort();
    session->remove_all_slaves();
    co_return core::Err(AppErrorDto::conflict("Synchronizer session is already active"));
  }
  auto forwarder = core::async::spawn(sync::forward_events(std::move(*events), session));
  state->register_background_task(forwarder.abort_handle());
  *forwarder_slot = forwarder.abort_handle();
  *capture_slot = capture;
  *session_slot = session;
  {
    std::unique_lock lock(state->sync_master_mu);
    state->sync_master_id = master_id;
  }
  for (const auto& id : joined) state->sync_slaves.insert(id);
  core::log::info(kTarget, "Synchronizer session started",
                  {{"session_id", session->session_id()}, {"profile_id", master_id}, {"slaves", joined.size()}});
  co_return session->telemetry();
}

asio::awaitable<Telemetry> add_slaves(std::shared_ptr<AppState> state, Application* app,
                                      std::vector<std::string> slave_ids, std::optional<proto::InputSyncMode> mode) {
  auto ids = checked_ids(std::move(slave_ids));
  if (!ids) co_return core::Err(std::move(ids).error());
  auto session = co_await current_session(*state);
  if (!session) co_return core::Err(AppErrorDto::conflict(std::string(kNotActive)));
  std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves;
  for (const auto& id : *ids) {
    if (id == session->master_profile_id())
      co_return core::Err(AppErrorDto::invalid_input("The master profile cannot also be a slave"));
    if (session->has_slave(id)) continue;
    auto slave = browser_of(*state, id);
    if (!slave) co_return core::Err(AppErrorDto::conflict("Slave profile '" + id + "' is not running"));
    slaves.emplace_back(id, *slave);
  }
  auto joined = co_await join_slaves(session, std::move(slaves), mode.value_or(proto::InputSyncMode::Text), app);
  // A stop while they joined ended this session: they joined nothing.
  if (co_await current_session(*state) != session) co_return core::Err(AppErrorDto::conflict(std::string(kNotActive)));
  for (const auto& id : joined) state->sync_slaves.insert(id);
  co_return session->telemetry();
}

asio::awaitable<Telemetry> remove_slaves(std::shared_ptr<AppState> state, std::vector<std::string> slave_ids) {
  auto ids = checked_ids(std::move(slave_ids));
  if (!ids) co_return core::Err(std::move(ids).error());
  auto slot = co_await state->sync_session.read();
  const auto session = *slot;
  if (!session) co_return core::Err(AppErrorDto::conflict(std::string(kNotActive)));
  for (const auto& id : *ids) {
    state->sync_slaves.erase(id);
    session->remove_slave(id);
  }
  co_return session->telemetry();
}

asio::awaitable<Telemetry> telemetry(std::shared_ptr<AppState> state) {
  auto session = co_await current_session(*state);
  if (!session) co_return core::Err(AppErrorDto::conflict(std::string(kNotActive)));
  co_return session->telemetry();
}

asio::awaitable<bool> stop_session(std::shared_ptr<AppState> state) {
  core::log::info(kTarget, "Stopping synchronizer session");
  {
    std::unique_lock lock(state->sync_master_mu);
    state->sync_master_id.reset();
  }
  state->sync_slaves.clear();
  bool had_session = false;
  {
    auto slot = co_await state->sync_forwarder_task.write();
    if (auto task = std::exchange(*slot, std::nullopt)) task->abort();
  }
  std::shared_ptr<sync::MasterCapture> capture;
  {
    auto slot = co_await state->sync_master_capture.write();
    capture = std::exchange(*slot, nullptr);
  }
  if (capture) {
    had_session = true;
    std::optional<std::string> failure;
    auto stopped = co_await core::async::with_timeout(kCaptureStopLimit, sync::capture::stop_master_capture(*capture));
    if (!stopped) {
      sync::capture::abort_master_capture(*capture);
      failure = browser::BrowserError::synchronizer(std::string(kCaptureStopTimeout)).display();
    } else if (!*stopped) {
      failure = stopped->error().display();
    }
    if (failure) core::log::warn(kTarget, "Failed to clean up the master capture CDP session", {{"error", *failure}});
  }
  {
    auto slot = co_await state->sync_session.write();
    if (auto session = std::exchange(*slot, nullptr)) {
      had_session = true;
      session->remove_all_slaves();
    }
  }
  co_return had_session;
}

asio::awaitable<bool> leave(std::shared_ptr<AppState> state, std::string profile_id) {
  bool master = false;
  {
    std::shared_lock lock(state->sync_master_mu);
    master = state->sync_master_id == profile_id;
  }
  if (master) {
    (void)co_await stop_session(state);
    co_return true;
  }
  if (!state->sync_slaves.erase(profile_id)) co_return false;
  auto slot = co_await state->sync_session.read();
  if (*slot) (*slot)->remove_slave(profile_id);
  co_return true;
}

}  // namespace brindlecrest::desktop::synchronizer_cmd
