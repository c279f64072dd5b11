#include "desktop/services/profiles/synchronizer.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "browser/sync/master_capture.hpp"
#include "browser/sync/session_manager.hpp"
#include "core/async/join_all.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/json/record.hpp"
#include "core/log/log.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "grid/process_manager.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace asio = boost::asio;
namespace sync = browser::sync;
using SyncKind = SynchronizerError::Kind;

SynchronizerError invalid_input(std::string text) { return {SyncKind::InvalidInput, std::move(text)}; }
SynchronizerError conflict(std::string text) { return {SyncKind::Conflict, std::move(text)}; }
SynchronizerError internal(std::string text) { return {SyncKind::Internal, std::move(text)}; }
SynchronizerError unmarked(const errors::DriveMarkError& e) {
  return e.kind == errors::DriveMarkError::Kind::Busy ? conflict(e.display()) : internal(e.display());
}

constexpr std::string_view kSynchronizerLog = "brindlecrest_desktop::commands::synchronizer_cmd";
constexpr auto kCaptureStopLimit = std::chrono::seconds(3);
constexpr std::string_view kCaptureStopTimeout = "Timed out stopping master capture after 3 seconds";
using errors::kMasterIsSlave;
constexpr std::string_view kStoppedReason = "the session was stopped";
constexpr std::string_view kMasterLeftReason = "the master's browser stopped";

// Where a running profile's browser can be reached; none while it has no browser.
std::optional<browser::cdp::CdpTarget> browser_of(const grid::ProcessManager& manager, const std::string& profile_id) {
  const auto port = manager.debug_port_of(profile_id);
  const auto pid = manager.pid_of(profile_id);
  if (!port || !pid) return std::nullopt;
  return browser::cdp::CdpTarget{*pid, nullptr, *port};
}

sync::StateListener announce_to(EmitEvent emit) {
  return [emit = std::move(emit)](const sync::SlaveStateChange& change) {
    if (!emit) return;
    emit(dto::kSynchronizerSlaveStateChanged,
         core::json::write_text(
             dto::SynchronizerSlaveStateChangedEvent{change.session_id, change.profile_id, change.state, change.reason}));
  };
}

// The ids in their order without repeats.
std::vector<std::string> slave_ids_once(std::vector<std::string> ids) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (auto& id : ids)
    if (seen.insert(id).second) out.push_back(std::move(id));
  return out;
}

struct Joined {
  std::string profile_id;
  std::optional<std::string> failure;
};

// Adds the slaves side by side; one that cannot be reached is reported and left out.
asio::awaitable<std::vector<std::string>> join_slaves(std::shared_ptr<sync::SessionManager> session,
                                                      std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves,
                                                      proto::InputSyncMode mode, EmitEvent emit) {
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
  const auto announce = announce_to(std::move(emit));
  for (auto& result : co_await core::async::join_all(std::move(work))) {
    if (!result.failure) {
      joined.push_back(std::move(result.profile_id));
      continue;
    }
    core::log::warn(kSynchronizerLog, "Failed to add a synchronizer slave",
                    {{"profile_id", result.profile_id}, {"error", *result.failure}});
    announce({session->session_id(), result.profile_id, proto::SlaveActorState::Terminated,
              "could not reach the slave's browser: " + *result.failure});
  }
  co_return joined;
}

}  // namespace

std::shared_ptr<Synchronizer> Synchronizer::create(SynchronizerDeps deps) {
  if (!deps.profiles) deps.profiles = std::make_shared<ProfileRuntime>();
  return std::shared_ptr<Synchronizer>(new Synchronizer(std::move(deps)));
}

asio::awaitable<std::shared_ptr<sync::SessionManager>> Synchronizer::current_session() {
  auto slot = co_await session_.read();
  co_return *slot;
}

asio::awaitable<SyncTelemetry> Synchronizer::start(std::string master_id, std::vector<std::string> slave_ids,
                                                   std::optional<proto::InputSyncMode> mode, BeginAction begin_action,
                                                   EmitEvent emit) {
  const auto self = shared_from_this();
  const auto ids = slave_ids_once(std::move(slave_ids));
  if (std::find(ids.begin(), ids.end(), master_id) != ids.end())
    co_return core::Err(invalid_input(std::string(kMasterIsSlave)));

  if (is_active() || co_await current_session()) (void)co_await stop();
  std::shared_ptr<void> permit;
  if (begin_action) {
    dto::ActionTarget target;
    target.profile_id = master_id;
    target.profile_ids = ids;
    auto granted = begin_action(dto::GatedAction::StartSynchronizer, target);
    if (!granted) co_return core::Err(conflict(granted.error().display()));
    permit = std::move(granted).value();
  }

  const auto& manager = *deps_.process_manager;
  auto master = browser_of(manager, master_id);
  if (!master) co_return core::Err(conflict("Master profile '" + master_id + "' is not running"));
  std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves;
  for (const auto& id : ids) {
    auto slave = browser_of(manager, id);
    if (!slave) co_return core::Err(conflict("Slave profile '" + id + "' is not running"));
    slaves.emplace_back(id, *slave);
  }

  std::vector<std::string> members{master_id};
  members.insert(members.end(), ids.begin(), ids.end());
  auto marking = mark_members(std::move(members));
  auto marks = co_await std::move(marking);
  if (!marks) co_return core::Err(unmarked(marks.error()));

  sync::CaptureOptions capture_options;
  capture_options.discovery = manager.options().discovery;
  auto started = co_await sync::MasterCapture::start(*master, capture_options);
  if (!started) {
    co_return core::Err(
        internal("Failed to capture the input of profile " + master_id + ": " + started.error().display()));
  }
  auto capture = std::move(started).value();
  auto events = capture->take_events();
  sync::SessionOptions session_options;
  session_options.slave.discovery = manager.options().discovery;
  auto session = sync::SessionManager::create(master_id, session_options, announce_to(emit));
  session->return_focus_to(capture);
  // Built apart from the co_await (g++ 12, core/async/runtime.hpp).
  auto joining = join_slaves(session, std::move(slaves), mode.value_or(proto::InputSyncMode::Text), emit);
  auto joined = co_await std::move(joining);

  // Held together while the session goes in, in the order the stop takes them one by one.
  auto forwarder_slot = co_await forwarder_.write();
  auto capture_slot = co_await capture_.write();
  auto session_slot = co_await session_.write();
  const bool ending = deps_.stopping.is_cancelled();
  if (*forwarder_slot || *capture_slot || *session_slot || ending) {
    // Another start got there first, or the application is ending.
    capture->abort();
    session->remove_all_slaves();
    co_return core::Err(conflict(std::string(errors::kSyncAlreadyActive)));
  }
  auto forwarder = core::async::spawn(sync::forward_events(std::move(*events), session));
  if (deps_.keep_task) deps_.keep_task(forwarder.abort_handle());
  *forwarder_slot = forwarder.abort_handle();
  *capture_slot = capture;
  *session_slot = session;
  {
    std::unique_lock lock(members_mu_);
    for (const auto& id : deps_.profiles->sync_role_ids(SyncRole::Master)) (void)deps_.profiles->take_sync_role(id);
    deps_.profiles->set_sync_role(master_id, SyncRole::Master);
    for (const auto& id : joined) deps_.profiles->set_sync_role(id, SyncRole::Slave);
    announce_end_ = std::move(emit);
    std::vector<std::string> kept = joined;
    kept.push_back(master_id);
    keep_marks(*marks, kept);
  }
  core::log::info(kSynchronizerLog, "Synchronizer session started",
                  {{"session_id", session->session_id()}, {"profile_id", master_id}, {"slaves", joined.size()}});
  co_return session->telemetry();
}

asio::awaitable<SyncTelemetry> Synchronizer::add_slaves(std::vector<std::string> slave_ids,
                                                        std::optional<proto::InputSyncMode> mode, EmitEvent emit) {
  const auto self = shared_from_this();
  const auto ids = slave_ids_once(std::move(slave_ids));
  auto session = co_await current_session();
  if (!session) co_return core::Err(conflict(std::string(kSyncNotActive)));
  std::vector<std::pair<std::string, browser::cdp::CdpTarget>> slaves;
  for (const auto& id : ids) {
    if (id == session->master_profile_id()) co_return core::Err(invalid_input(std::string(kMasterIsSlave)));
    if (session->has_slave(id)) continue;
    auto slave = browser_of(*deps_.process_manager, id);
    if (!slave) co_return core::Err(conflict("Slave profile '" + id + "' is not running"));
    slaves.emplace_back(id, *slave);
  }
  std::vector<std::string> members;
  for (const auto& [id, target] : slaves) members.push_back(id);
  auto marking = mark_members(std::move(members));
  auto marks = co_await std::move(marking);
  if (!marks) co_return core::Err(unmarked(marks.error()));
  // Built apart from the co_await (g++ 12, core/async/runtime.hpp).
  auto joining = join_slaves(session, std::move(slaves), mode.value_or(proto::InputSyncMode::Text), std::move(emit));
  auto joined = co_await std::move(joining);
  // A stop while they joined ended this session: they joined nothing.
  if (co_await current_session() != session) co_return core::Err(conflict(std::string(kSyncNotActive)));
  {
    std::unique_lock lock(members_mu_);
    for (const auto& id : joined) deps_.profiles->set_sync_role(id, SyncRole::Slave);
    keep_marks(*marks, joined);
  }
  co_return session->telemetry();
}

asio::awaitable<SyncTelemetry> Synchronizer::remove_slaves(std::vector<std::string> slave_ids) {
  const auto self = shared_from_this();
  const auto ids = slave_ids_once(std::move(slave_ids));
  auto slot = co_await session_.read();
  const auto session = *slot;
  if (!session) co_return core::Err(conflict(std::string(kSyncNotActive)));
  for (const auto& id : ids) {
    {
      std::unique_lock lock(members_mu_);
      if (deps_.profiles->sync_role(id) == SyncRole::Slave) (void)deps_.profiles->take_sync_role(id);
    }
    session->remove_slave(id);
    drop_mark(id);
  }
  co_return session->telemetry();
}

asio::awaitable<SyncTelemetry> Synchronizer::telemetry() {
  const auto self = shared_from_this();
  auto session = co_await current_session();
  if (!session) co_return core::Err(conflict(std::string(kSyncNotActive)));
  co_return session->telemetry();
}

asio::awaitable<bool> Synchronizer::stop() { co_return co_await stop_session(std::string(kStoppedReason)); }

asio::awaitable<bool> Synchronizer::stop_session(std::string reason) {
  const auto self = shared_from_this();
  core::log::info(kSynchronizerLog, "Stopping synchronizer session");
  forget_members();
  bool had_session = false;
  {
    auto slot = co_await forwarder_.write();
    if (auto task = std::exchange(*slot, std::nullopt)) task->abort();
  }
  std::shared_ptr<sync::MasterCapture> capture;
  {
    auto slot = co_await capture_.write();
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
    if (failure)
      core::log::warn(kSynchronizerLog, "Failed to clean up the master capture CDP session", {{"error", *failure}});
  }
  std::shared_ptr<sync::SessionManager> ended;
  EmitEvent announce;
  {
    auto slot = co_await session_.write();
    ended = std::exchange(*slot, nullptr);
    std::unique_lock lock(members_mu_);
    announce = std::exchange(announce_end_, nullptr);
  }
  if (ended) {
    had_session = true;
    ended->remove_all_slaves();
    // The front end holds the session's members busy until it hears this.
    if (announce) {
      announce(dto::kSynchronizerSessionEnded,
               core::json::write_text(
                   dto::SynchronizerSessionEndedEvent{ended->session_id(), ended->master_profile_id(), reason}));
    }
  }
  co_return had_session;
}

asio::awaitable<bool> Synchronizer::leave(std::string profile_id) {
  const auto self = shared_from_this();
  bool master = false;
  bool slave = false;
  {
    std::unique_lock lock(members_mu_);
    const auto role = deps_.profiles->sync_role(profile_id);
    master = role == SyncRole::Master;
    if (role == SyncRole::Slave) slave = deps_.profiles->take_sync_role(profile_id).has_value();
  }
  if (master) {
    (void)co_await stop_session(std::string(kMasterLeftReason));
    co_return true;
  }
  if (!slave) co_return false;
  auto slot = co_await session_.read();
  if (*slot) (*slot)->remove_slave(profile_id);
  drop_mark(profile_id);
  co_return true;
}

void Synchronizer::abort_now() {
  // Only tried: a lock held elsewhere belongs to a stop under way, which finishes the job.
  if (auto forwarder = forwarder_.try_write()) {
    if (auto task = std::exchange(**forwarder, std::nullopt)) task->abort();
  }
  if (auto capture = capture_.try_write()) {
    if (auto taken = std::exchange(**capture, nullptr)) sync::capture::abort_master_capture(*taken);
  }
  if (auto session = session_.try_write()) {
    if (auto taken = std::exchange(**session, nullptr)) taken->remove_all_slaves();
    std::unique_lock lock(members_mu_);
    announce_end_ = nullptr;
  }
  forget_members();
}

void Synchronizer::forget_members() {
  std::map<std::string, DriveMark, std::less<>> marks;
  {
    std::unique_lock lock(members_mu_);
    deps_.profiles->end_sync_roles();
    marks.swap(marks_);
  }
}

asio::awaitable<DriveMarkResult<std::map<std::string, DriveMark>>> Synchronizer::mark_members(
    std::vector<std::string> ids) {
  std::map<std::string, DriveMark> marks;
  for (auto& id : ids) {
    auto marking = mark_profile_driven(deps_.mark, id, "synchronizer");
    auto marked = co_await std::move(marking);
    if (!marked) co_return core::Err(std::move(marked).error());
    marks.insert_or_assign(std::move(id), std::move(*marked));
  }
  co_return std::move(marks);
}

void Synchronizer::keep_marks(std::map<std::string, DriveMark>& marks, const std::vector<std::string>& joined) {
  for (const auto& id : joined)
    if (auto it = marks.find(id); it != marks.end()) marks_.insert_or_assign(id, std::move(it->second));
}

void Synchronizer::drop_mark(std::string_view profile_id) {
  DriveMark mark;
  std::unique_lock lock(members_mu_);
  if (auto it = marks_.find(profile_id); it != marks_.end()) {
    mark = std::move(it->second);
    marks_.erase(it);
  }
}

bool Synchronizer::is_active() const { return master_id().has_value(); }

bool Synchronizer::takes_part(std::string_view profile_id) const {
  std::shared_lock lock(members_mu_);
  return deps_.profiles->sync_role(profile_id).has_value();
}

std::optional<std::string> Synchronizer::master_id() const {
  std::shared_lock lock(members_mu_);
  auto masters = deps_.profiles->sync_role_ids(SyncRole::Master);
  if (masters.empty()) return std::nullopt;
  return std::move(masters.front());
}

bool Synchronizer::is_slave(std::string_view profile_id) const {
  std::shared_lock lock(members_mu_);
  return deps_.profiles->sync_role(profile_id) == SyncRole::Slave;
}

std::size_t Synchronizer::slave_count() const {
  std::shared_lock lock(members_mu_);
  return deps_.profiles->sync_role_ids(SyncRole::Slave).size();
}

}  // namespace brindlecrest::desktop::services
