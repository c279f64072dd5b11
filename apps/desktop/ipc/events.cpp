#include "desktop/ipc/events.hpp"

#include <mutex>

namespace brindlecrest::desktop::ipc {

std::vector<EventEntry> typed_events() {
  return {event_entry<dto::AgentEventEnvelope>(), event_entry<dto::ProfileNetworkWaitChangedEvent>(),
          event_entry<dto::TrayNavigateEvent>(), event_entry<dto::TrayIssuesSeenEvent>()};
}

std::string EventError::display() const {
  switch (kind) {
    case Kind::DuplicateName: return "Another event with name " + name + " is already registered!";
    case Kind::NotRegistered: break;
  }
  return "Event " + name + " not found in registry!";
}

core::Result<EventTable, EventError> collect_events(std::vector<EventEntry> entries) {
  EventTable out;
  for (auto& e : entries) {
    if (out.contains(e.name)) return core::Err(EventError{EventError::Kind::DuplicateName, e.name});
    std::string name = e.name;
    out.emplace(std::move(name), std::move(e));
  }
  return out;
}

void EventRegistry::mount(const EventTable& events) {
  std::unique_lock lock(mu_);
  for (const auto& [name, entry] : events) names_.insert_or_assign(entry.payload, name);
}

std::optional<std::string> EventRegistry::name_of(std::type_index payload) const {
  std::shared_lock lock(mu_);
  auto it = names_.find(payload);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brindlecrest::desktop::ipc
