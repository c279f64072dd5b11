#include "desktop/services/profile_runtime.hpp"

#include <utility>

namespace brindlecrest::desktop::services {

std::optional<core::async::CancellationToken> ProfileRuntime::begin_start(const std::string& profile_id) {
  std::optional<core::async::CancellationToken> token;
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) {
    if (s.start) return;
    s.start.emplace();
    s.start_cancelled = false;
    token = s.start;
  });
  return token;
}

void ProfileRuntime::end_start(std::string_view profile_id) {
  sessions_.update(profile_id, [&](ProfileSession& s) {
    s.start.reset();
    s.start_cancelled = false;
  });
  // A record left empty goes, unless a new start or a session came in between.
  (void)sessions_.erase_if(profile_id, [](const ProfileSession& s) { return s.empty(); });
}

bool ProfileRuntime::is_starting(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->start;
}

std::vector<std::string> ProfileRuntime::ids_where(bool (*holds)(const ProfileSession&)) const {
  std::vector<std::string> out;
  sessions_.for_each([&](const std::string& id, const ProfileSession& s) {
    if (holds(s)) out.push_back(id);
  });
  return out;
}

std::vector<std::string> ProfileRuntime::starting_ids() const {
  return ids_where([](const ProfileSession& s) { return s.start.has_value(); });
}

std::size_t ProfileRuntime::starting_count() const { return starting_ids().size(); }

bool ProfileRuntime::cancel_start(std::string_view profile_id) {
  bool was = false;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    if (!s.start) return;
    was = true;
    s.start_cancelled = true;
    s.start->cancel();
  });
  return was;
}

std::vector<std::string> ProfileRuntime::cancel_all_starts() {
  auto ids = starting_ids();
  for (const auto& id : ids) (void)cancel_start(id);
  return ids;
}

bool ProfileRuntime::start_cancelled(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  return s && s->start_cancelled;
}

void ProfileRuntime::set_running(const std::string& profile_id, dto::ActiveSessionInfo session) {
  sessions_.insert(profile_id, ProfileSession{});
  sessions_.update(profile_id, [&](ProfileSession& s) { s.running = std::move(session); });
}

std::optional<dto::ActiveSessionInfo> ProfileRuntime::running(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s) return std::nullopt;
  return s->running;
}

std::optional<std::string> ProfileRuntime::mode_of(std::string_view profile_id) const {
  auto s = sessions_.get(profile_id);
  if (!s || !s->running) return std::nullopt;
  return s->running->mode;
}

bool ProfileRuntime::is_running(std::string_view profile_id) const { return running(profile_id).has_value(); }

std::vector<std::string> ProfileRuntime::running_ids() const {
  return ids_where([](const ProfileSession& s) { return s.running.has_value(); });
}

std::size_t ProfileRuntime::running_count() const { return running_ids().size(); }

bool ProfileRuntime::end_running(std::string_view profile_id) {
  bool was = false;
  sessions_.update(profile_id, [&](ProfileSession& s) {
    was = s.running.has_value();
    s.running.reset();
  });
  (void)sessions_.erase_if(profile_id, [](const ProfileSession& s) { return s.empty(); });
  return was;
}

void ProfileRuntime::forget(std::string_view profile_id) { (void)sessions_.erase(profile_id); }

void ProfileRuntime::clear() { sessions_.clear(); }

}  // namespace brindlecrest::desktop::services
