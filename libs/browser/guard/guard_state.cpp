#include "browser/guard/guard_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/protection_script.hpp"

namespace brindlecrest::browser::guard {

std::optional<Json> FingerprintGuardState::current_geolocation() const {
  std::lock_guard lock(geolocation_mu);
  return geolocation;
}

void FingerprintGuardState::set_geolocation(Json position) {
  std::lock_guard lock(geolocation_mu);
  geolocation = std::move(position);
}

std::vector<std::string> FingerprintGuardState::page_sessions() const {
  std::vector<std::string> out;
  std::lock_guard lock(targets_mu);
  for (const auto& [id, t] : known_targets) {
    if (t.type == "page" && !t.session_id.empty()) out.push_back(t.session_id);
  }
  return out;
}

void FingerprintGuardState::add_intercepted_session(const std::string& session_id) {
  std::lock_guard lock(sessions_mu);
  intercepted_sessions.insert(session_id);
}

std::vector<std::string> FingerprintGuardState::intercepted_session_ids() const {
  std::lock_guard lock(sessions_mu);
  return {intercepted_sessions.begin(), intercepted_sessions.end()};
}

bool FingerprintGuardState::has_intercepted_session(std::string_view session_id) const {
  std::lock_guard lock(sessions_mu);
  return intercepted_sessions.contains(std::string(session_id));
}

bool FingerprintGuardState::note_attached(const std::string& target_id, const std::string& type,
                                          const std::string& session_id) {
  std::lock_guard lock(targets_mu);
  auto [it, added] = known_targets.try_emplace(target_id, KnownTarget{type, session_id, false});
  if (!added && !session_id.empty()) it->second.session_id = session_id;
  return added;
}

void FingerprintGuardState::mark_protected(const std::string& target_id, const std::string& session_id) {
  {
    std::lock_guard lock(targets_mu);
    auto it = known_targets.find(target_id);
    if (it == known_targets.end() || it->second.session_id != session_id || it->second.is_protected) return;
    it->second.is_protected = true;
  }
  protected_changes.send_if_modified([](std::uint64_t& n) {
    ++n;
    return true;
  });
}

bool FingerprintGuardState::claim_setup(const std::string& target_id, const std::string& session_id) {
  std::lock_guard lock(targets_mu);
  auto it = known_targets.find(target_id);
  if (it == known_targets.end() || !it->second.set_up_sessions.insert(session_id).second) return false;
  it->second.session_id = session_id;
  return true;
}

bool FingerprintGuardState::is_protected(const std::string& target_id) const {
  std::lock_guard lock(targets_mu);
  auto it = known_targets.find(target_id);
  return it != known_targets.end() && it->second.is_protected;
}

void FingerprintGuardState::forget_target(const std::string& target_id, const std::string& session_id) {
  std::lock_guard lock(targets_mu);
  if (target_id.empty()) {
    std::erase_if(known_targets, [&](const auto& entry) { return entry.second.session_id == session_id; });
    return;
  }
  auto it = known_targets.find(target_id);
  if (it != known_targets.end() && it->second.session_id == session_id) known_targets.erase(it);
}

std::optional<std::string> FingerprintGuardState::attached_type(const std::string& target_id) const {
  std::lock_guard lock(targets_mu);
  auto it = known_targets.find(target_id);
  if (it == known_targets.end() || it->second.type.empty()) return std::nullopt;
  return it->second.type;
}

bool FingerprintGuardState::add_memory_hint_origin(const std::string& origin) {
  std::lock_guard lock(origins_mu);
  if (std::find(memory_hint_origins.begin(), memory_hint_origins.end(), origin) != memory_hint_origins.end()) {
    return false;
  }
  memory_hint_origins.push_back(origin);
  return true;
}

std::vector<std::string> FingerprintGuardState::memory_hint_origin_list() const {
  std::lock_guard lock(origins_mu);
  return memory_hint_origins;
}

std::optional<AttachedTarget> parse_attached_target(const CdpEvent& event) {
  if (event.method != "Target.attachedToTarget") return std::nullopt;
  auto params = cdp::parse_json_text(event.params);
  if (!params || !params->is_object()) return std::nullopt;
  const Json* info = params->find("targetInfo");
  if (info == nullptr) return std::nullopt;
  const std::string* session = cdp::string_of(params->find("sessionId"));
  if (session == nullptr || session->empty()) return std::nullopt;
  auto text = [&](std::string_view key) {
    const std::string* s = cdp::string_of(info->find(key));
    return s ? *s : std::string();
  };
  AttachedTarget target;
  target.session_id = *session;
  target.target_id = text("targetId");
  target.target_type = text("type");
  target.url = text("url");
  target.opener_id = text("openerId");
  target.has_opener = !target.opener_id.empty();
  const Json* waiting = params->find("waitingForDebugger");
  target.waiting_for_debugger = waiting != nullptr && waiting->as_bool().value_or(false);
  return target;
}

std::optional<std::string> device_memory_header_value(const FingerprintConfig* identity,
                                                      std::optional<double> native_memory) {
  if (identity == nullptr) return std::nullopt;
  const auto bucket = device_memory_bucket(identity->device_memory_gb);
  if (bucket == 0) return std::nullopt;
  if (native_memory &&
      std::fabs(*native_memory - static_cast<double>(bucket)) < std::numeric_limits<double>::epsilon()) {
    return std::nullopt;
  }
  return std::to_string(bucket);
}

Json fetch_enable_params(const FingerprintGuardState& state) {
  Json patterns = Json::empty_array();
  for (const char* stage : {"Request", "Response"}) {
    Json p = Json::empty_object();
    p.set("urlPattern", "*");
    p.set("resourceType", "Document");
    p.set("requestStage", stage);
    patterns.push_back(std::move(p));
  }
  for (const auto& origin : state.memory_hint_origin_list()) {
    Json p = Json::empty_object();
    p.set("urlPattern", origin + "/*");
    p.set("requestStage", "Request");
    patterns.push_back(std::move(p));
  }
  Json params = Json::empty_object();
  params.set("patterns", std::move(patterns));
  return params;
}

}  // namespace brindlecrest::browser::guard
