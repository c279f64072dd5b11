#include "desktop/services/profiles/profile_runtime.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "grid/process_manager.hpp"

namespace brindlecrest::desktop::services {

ProfileRuntime::ProfileRuntime(std::shared_ptr<const grid::ProcessManager> processes)
    : processes_(std::move(processes)) {}

std::optional<core::async::CancellationToken> ProfileRuntime::begin_start(const std::string& profile_id) {
  std::optional<core::async::CancellationToken> token;
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) {
    if (s.launch) return;
    s.launch.emplace();
    if (!s.phase) s.phase = SessionPhase::Starting;
    token = s.launch;
  });
  return token;
}

void ProfileRuntime::end_start(std::string_view profile_id) {
  sessions_.update(profile_id, [&](ProfileSession& s) {
    s.launch.reset();
    // A launch that brought no browser up leaves no session.
    if (!s.info) s.phase.reset();
  });
  drop_if_empty(profile_id);
}

bool ProfileRuntime::is_starting(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->launch;
}

std::vector<std::string> ProfileRuntime::ids_where(bool (*holds)(const ProfileSession&)) const {
  std::vector<std::string> out;
  sessions_.for_each([&](const std::string& id, const ProfileSession& s) {
    if (holds(s)) out.push_back(id);
  });
  return out;
}

std::vector<std::string> ProfileRuntime::starting_ids() const {
  return ids_where([](const ProfileSession& s) { return s.launch.has_value(); });
}

std::size_t ProfileRuntime::starting_count() const { return starting_ids().size(); }

bool ProfileRuntime::cancel_start(std::string_view profile_id) {
  bool was = false;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    if (!s.launch) return;
    was = true;
    s.launch->cancel();
    // A launch that already brought its browser up is being taken down with it.
    s.phase = SessionPhase::Stopping;
  });
  return was;
}

bool ProfileRuntime::stop_step(std::string_view profile_id, StopStep step) {
  switch (step) {
    case StopStep::Launch: {
      bool launching = false;
      sessions_.update(profile_id, [&](ProfileSession& s) {
        if (s.phase) s.phase = SessionPhase::Stopping;
        if (!s.launch) return;
        launching = true;
        s.launch->cancel();
      });
      return launching;
    }
    case StopStep::Parts: return end_parts(profile_id);
    case StopStep::LiveWork: return end_live_work(profile_id);
    case StopStep::Recording:
      if (auto recording = take_recording(profile_id)) recording->abort();
      return false;
    case StopStep::Session: return end_running(profile_id);
    case StopStep::WorkflowRuns:
    case StopStep::Synchronizer:
    case StopStep::LightWorker:
    case StopStep::Browser: return false;
  }
  return false;
}

std::vector<std::string> ProfileRuntime::cancel_all_starts() {
  auto ids = starting_ids();
  for (const auto& id : ids) (void)cancel_start(id);
  return ids;
}

bool ProfileRuntime::start_cancelled(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->launch && s->launch->is_cancelled();
}

std::optional<SessionPhase> ProfileRuntime::phase_of(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s) return std::nullopt;
  return s->phase;
}

void ProfileRuntime::set_running(const std::string& profile_id, dto::ActiveSessionInfo session) {
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) {
    s.info = std::move(session);
    s.phase = SessionPhase::Running;
  });
}

std::optional<dto::ActiveSessionInfo> ProfileRuntime::running(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s) return std::nullopt;
  return s->info;
}

std::optional<dto::SessionMode> ProfileRuntime::mode_of(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s || !s->info) return std::nullopt;
  return s->info->mode;
}

bool ProfileRuntime::is_running(std::string_view profile_id) const {
  if (auto s = sessions_.get(profile_id); s && s->live()) return true;
  return processes_ && processes_->is_running(profile_id);
}

std::vector<std::string> ProfileRuntime::live_ids() const {
  auto ids = ids_where([](const ProfileSession& s) { return s.live(); });
  if (processes_)
    for (auto& id : processes_->running_profile_ids()) ids.push_back(std::move(id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::string> ProfileRuntime::running_ids() const {
  return ids_where([](const ProfileSession& s) { return s.info.has_value(); });
}

std::size_t ProfileRuntime::running_count() const { return running_ids().size(); }

bool ProfileRuntime::end_running(std::string_view profile_id) {
  bool was = false;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    was = s.info.has_value();
    if (!was) return;
    s.info.reset();
    // A launch begun meanwhile goes on as one.
    if (!s.launch) s.phase.reset();
    else s.phase = s.launch->is_cancelled() ? SessionPhase::Stopping : SessionPhase::Starting;
  });
  drop_if_empty(profile_id);
  return was;
}

void ProfileRuntime::set_connection(const std::string& profile_id, BrowserConnection connection) {
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { s.connection = std::move(connection); });
}

bool ProfileRuntime::has_connection(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->connection;
}

void ProfileRuntime::set_task(const std::string& profile_id, core::async::AbortHandle task) {
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { s.task = std::move(task); });
}

bool ProfileRuntime::keep_page(std::string_view profile_id, std::shared_ptr<browser::cdp::CdpClient> client) {
  std::optional<KeptPage> replaced;
  const bool kept = sessions_.update(profile_id, [&](ProfileSession& s) {
    replaced = std::exchange(s.page, KeptPage{std::move(client)});
  });
  // The replaced one is only dropped: a caller may still be using it, and its last holder
  // closes it.
  (void)replaced;
  return kept;
}

std::shared_ptr<browser::cdp::CdpClient> ProfileRuntime::kept_page(std::string_view profile_id) {
  auto s = sessions_.get(profile_id);
  if (!s || !s->page || !s->page->client) return nullptr;
  auto client = s->page->client;
  if (!client->watch_closed().borrow() && !client->cancel_token().is_cancelled()) return client;
  // Gone with its page or browser: forget it, so that the next caller connects anew.
  std::optional<KeptPage> dropped;
  sessions_.update(profile_id, [&](ProfileSession& held) {
    if (held.page && held.page->client == client) dropped = std::exchange(held.page, std::nullopt);
  });
  drop_if_empty(profile_id);
  if (dropped) dropped->close();
  return nullptr;
}

bool ProfileRuntime::drop_page(std::string_view profile_id, const std::shared_ptr<browser::cdp::CdpClient>& client) {
  bool dropped = false;
  sessions_.update(profile_id, [&](ProfileSession& held) {
    if (held.page && held.page->client == client) {
      held.page.reset();
      dropped = true;
    }
  });
  if (dropped) drop_if_empty(profile_id);
  return dropped;
}

namespace {

// Ends what the session ran, outside the map's lock: the connections first, then the tasks.
bool end_work(std::optional<BrowserConnection> connection, std::optional<core::async::AbortHandle> task,
              std::optional<KeptPage> page = std::nullopt, std::optional<InspectorLive> inspector = std::nullopt) {
  if (connection) connection->shut_down();
  if (page) page->close();
  if (task) task->abort();
  if (inspector) inspector->task.abort();
  return connection.has_value() || inspector.has_value();
}

}  // namespace

bool ProfileRuntime::end_live_work(std::string_view profile_id) {
  std::optional<BrowserConnection> connection;
  std::optional<core::async::AbortHandle> task;
  std::optional<KeptPage> page;
  std::optional<InspectorLive> inspector;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    connection = std::exchange(s.connection, std::nullopt);
    task = std::exchange(s.task, std::nullopt);
    page = std::exchange(s.page, std::nullopt);
    inspector = std::exchange(s.inspector, std::nullopt);
  });
  drop_if_empty(profile_id);
  return end_work(std::move(connection), std::move(task), std::move(page), std::move(inspector));
}

bool ProfileRuntime::end_connection(std::string_view profile_id) {
  std::optional<BrowserConnection> connection;
  std::optional<KeptPage> page;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    connection = std::exchange(s.connection, std::nullopt);
    page = std::exchange(s.page, std::nullopt);
  });
  drop_if_empty(profile_id);
  return end_work(std::move(connection), std::nullopt, std::move(page));
}

void ProfileRuntime::end_all_connections() {
  for (const auto& id : ids_where([](const ProfileSession& s) { return s.connection || s.page; }))
    (void)end_connection(id);
}

void ProfileRuntime::abort_all_tasks() {
  for (const auto& id : ids_where([](const ProfileSession& s) { return s.task || s.inspector; })) {
    std::optional<core::async::AbortHandle> task;
    std::optional<InspectorLive> inspector;
    sessions_.update(id, [&](ProfileSession& s) {
      task = std::exchange(s.task, std::nullopt);
      inspector = std::exchange(s.inspector, std::nullopt);
    });
    drop_if_empty(id);
    (void)end_work(std::nullopt, std::move(task), std::nullopt, std::move(inspector));
  }
}

std::optional<InspectorLive> ProfileRuntime::set_inspector(const std::string& profile_id, InspectorLive inspector) {
  std::optional<InspectorLive> replaced;
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { replaced = std::exchange(s.inspector, std::move(inspector)); });
  return replaced;
}

std::optional<InspectorLive> ProfileRuntime::take_inspector(std::string_view profile_id) {
  std::optional<InspectorLive> task;
  sessions_.update(profile_id, [&](ProfileSession& s) { task = std::exchange(s.inspector, std::nullopt); });
  drop_if_empty(profile_id);
  return task;
}

bool ProfileRuntime::is_inspecting(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->inspector;
}

void ProfileRuntime::set_recording(const std::string& profile_id, std::shared_ptr<SessionRecording> recording) {
  std::shared_ptr<SessionRecording> replaced;
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { replaced = std::exchange(s.recording, std::move(recording)); });
}

std::shared_ptr<SessionRecording> ProfileRuntime::recording(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s ? s->recording : nullptr;
}

std::shared_ptr<SessionRecording> ProfileRuntime::take_recording(std::string_view profile_id) {
  std::shared_ptr<SessionRecording> taken;
  sessions_.update(profile_id, [&](ProfileSession& s) { taken = std::exchange(s.recording, nullptr); });
  if (taken) drop_if_empty(profile_id);
  return taken;
}

std::vector<std::shared_ptr<SessionRecording>> ProfileRuntime::recordings() const {
  std::vector<std::shared_ptr<SessionRecording>> out;
  sessions_.for_each([&](const std::string&, const ProfileSession& s) {
    if (s.recording) out.push_back(s.recording);
  });
  return out;
}

void ProfileRuntime::set_light_place(const std::string& profile_id, core::async::CancellationToken token) {
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { s.light_place = std::move(token); });
}

std::optional<core::async::CancellationToken> ProfileRuntime::light_place(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s) return std::nullopt;
  return s->light_place;
}

std::optional<core::async::CancellationToken> ProfileRuntime::take_light_place(std::string_view profile_id) {
  std::optional<core::async::CancellationToken> taken;
  sessions_.update(profile_id, [&](ProfileSession& s) { taken = std::exchange(s.light_place, std::nullopt); });
  if (taken) drop_if_empty(profile_id);
  return taken;
}

std::vector<std::string> ProfileRuntime::light_place_ids() const {
  return ids_where([](const ProfileSession& s) { return s.light_place.has_value(); });
}

std::size_t ProfileRuntime::light_place_count() const { return light_place_ids().size(); }

namespace {

// Empties the record but for what its other owners take back themselves: its light place, filed
// parts and synchronizer role.
ProfileSession take_all_but_kept(ProfileSession& s) {
  ProfileSession taken = std::exchange(s, ProfileSession{});
  s.light_place = std::exchange(taken.light_place, std::nullopt);
  s.parts = std::move(taken.parts);
  s.sync_role = std::exchange(taken.sync_role, std::nullopt);
  return taken;
}

}  // namespace

void ProfileRuntime::forget(std::string_view profile_id) {
  std::optional<ProfileSession> session;
  sessions_.update(profile_id, [&](ProfileSession& s) { session = take_all_but_kept(s); });
  drop_if_empty(profile_id);
  if (session) {
    (void)end_work(std::move(session->connection), std::move(session->task), std::move(session->page),
                   std::move(session->inspector));
    if (session->recording) session->recording->abort();
  }
}

void ProfileRuntime::clear() {
  std::vector<std::string> ids;
  sessions_.for_each([&](const std::string& id, const ProfileSession&) { ids.push_back(id); });
  for (const auto& id : ids) {
    sessions_.update(id, [](ProfileSession& s) { (void)take_all_but_kept(s); });
    drop_if_empty(id);
  }
}

void ProfileRuntime::set_sync_role(const std::string& profile_id, SyncRole role) {
  // A record dropped between its insert and the update is made anew.
  for (bool found = false; !found;) {
    sessions_.insert(profile_id, ProfileSession{});
    found = sessions_.update(profile_id, [&](ProfileSession& s) { s.sync_role = role; });
  }
}

std::optional<SyncRole> ProfileRuntime::sync_role(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s) return std::nullopt;
  return s->sync_role;
}

std::optional<SyncRole> ProfileRuntime::take_sync_role(std::string_view profile_id) {
  std::optional<SyncRole> taken;
  sessions_.update(profile_id, [&](ProfileSession& s) { taken = std::exchange(s.sync_role, std::nullopt); });
  if (taken) drop_if_empty(profile_id);
  return taken;
}

std::vector<std::string> ProfileRuntime::sync_role_ids(SyncRole role) const {
  auto ids = role == SyncRole::Master
                 ? ids_where([](const ProfileSession& s) { return s.sync_role == SyncRole::Master; })
                 : ids_where([](const ProfileSession& s) { return s.sync_role == SyncRole::Slave; });
  std::sort(ids.begin(), ids.end());
  return ids;
}

void ProfileRuntime::end_sync_roles() {
  for (const auto& id : ids_where([](const ProfileSession& s) { return s.sync_role.has_value(); }))
    (void)take_sync_role(id);
}

bool ProfileRuntime::add(const std::string& profile_id, std::string key, std::shared_ptr<core::ProfilePart> part) {
  bool added = false;
  // A record dropped between its insert and the update is made anew.
  for (bool found = false; !found;) {
    sessions_.insert(profile_id, ProfileSession{});
    found = sessions_.update(profile_id, [&](ProfileSession& s) { added = s.parts.try_emplace(key, part).second; });
  }
  return added;
}

void ProfileRuntime::remove(std::string_view profile_id, std::string_view key, const core::ProfilePart* part) {
  bool removed = false;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    auto it = s.parts.find(key);
    if (it == s.parts.end() || it->second.get() != part) return;
    s.parts.erase(it);
    removed = true;
  });
  if (removed) drop_if_empty(profile_id);
}

bool ProfileRuntime::has(std::string_view profile_id, std::string_view key) const {
  auto s = sessions_.get(profile_id);
  return s && s->parts.contains(key);
}

void ProfileRuntime::visit(std::string_view prefix, const core::PartVisitor& visitor) const {
  std::vector<std::tuple<std::string, std::string, std::shared_ptr<core::ProfilePart>>> filed;
  sessions_.for_each([&](const std::string& id, const ProfileSession& s) {
    for (const auto& [key, part] : s.parts)
      if (key.starts_with(prefix)) filed.emplace_back(id, key, part);
  });
  // Outside the records' locks: a visitor may call back.
  for (const auto& [id, key, part] : filed) visitor(id, key, part);
}

std::vector<std::shared_ptr<core::ProfilePart>> ProfileRuntime::take(std::optional<std::string_view> profile_id,
                                                                     std::string_view prefix) {
  std::vector<std::string> ids;
  if (profile_id) ids.emplace_back(*profile_id);
  else ids = ids_where([](const ProfileSession& s) { return !s.parts.empty(); });
  std::vector<std::shared_ptr<core::ProfilePart>> out;
  for (const auto& id : ids) {
    sessions_.update(id, [&](ProfileSession& s) {
      for (auto it = s.parts.begin(); it != s.parts.end();) {
        if (!it->first.starts_with(prefix) || it->second->held()) {
          ++it;
          continue;
        }
        out.push_back(std::move(it->second));
        it = s.parts.erase(it);
      }
    });
    drop_if_empty(id);
  }
  return out;
}

bool ProfileRuntime::end_parts(std::string_view profile_id) {
  const auto parts = take(profile_id, "");
  for (const auto& part : parts) part->end();
  return !parts.empty();
}

void ProfileRuntime::drop_if_empty(std::string_view profile_id) {
  (void)sessions_.erase_if(profile_id, [](const ProfileSession& s) { return s.empty(); });
}

}  // namespace brindlecrest::desktop::services
