#pragma once

// Back-end events towards the front end. Every window shell is an `EventSink`; events named
// in code are emitted by name, the typed ones through the registry mounted at start-up.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/type_describe.hpp"
#include "core/result.hpp"
#include "desktop/dto/event_payloads.hpp"

namespace brindlecrest::desktop::ipc {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Hands the event to every connected front end, in the order of the calls of one thread.
  // Never blocks on a slow front end.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The typed events: a payload type and the name it is emitted under.
template <class T>
struct TypedEvent;
template <>
struct TypedEvent<dto::AgentEventEnvelope> {
  static constexpr std::string_view name = "agent:event";
};
template <>
struct TypedEvent<dto::ProfileNetworkWaitChangedEvent> {
  static constexpr std::string_view name = "profile:network-wait-changed";
};
template <>
struct TypedEvent<dto::TrayNavigateEvent> {
  static constexpr std::string_view name = "tray:navigate";
};
template <>
struct TypedEvent<dto::TrayIssuesSeenEvent> {
  static constexpr std::string_view name = "tray:issues-seen";
};

struct EventEntry {
  std::string name;
  std::type_index payload;
  std::string payload_type;  // the payload type's name, for the bindings
  // The payload's type description, for the bindings.
  core::json::types::DescPtr (*describe)(core::json::types::TypeCollection&) = nullptr;
};

template <class T>
EventEntry event_entry() {
  return {std::string(TypedEvent<T>::name), std::type_index(typeid(T)), core::json::Codec<T>::type_name(),
          &core::json::types::describe<T>};
}

// The typed events in the order of their registration.
std::vector<EventEntry> typed_events();

// A typed event that cannot be registered or emitted, with the event's name.
struct EventError {
  enum class Kind : std::uint8_t {
    DuplicateName,  // "Another event with name " name " is already registered!"
    NotRegistered,  // "Event " name " not found in registry!"
  };
  Kind kind = Kind::NotRegistered;
  std::string name;
  std::string display() const;
  friend bool operator==(const EventError&, const EventError&) = default;
};

using EventTable = std::map<std::string, EventEntry>;

// The entries ordered by name; a name registered twice fails with `DuplicateName`.
core::Result<EventTable, EventError> collect_events(std::vector<EventEntry> entries);

// Payload type to event name, read by every typed emit.
class EventRegistry {
 public:
  void mount(const EventTable& events);
  std::optional<std::string> name_of(std::type_index payload) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::string> names_;
};

// Emits a typed event under its registered name. Fails with `NotRegistered` when its payload
// type was not mounted.
template <class T>
core::Result<void, EventError> emit_typed(EventSink& sink, const EventRegistry& registry, const T& payload) {
  auto name = registry.name_of(std::type_index(typeid(T)));
  if (!name) return core::Err(EventError{EventError::Kind::NotRegistered, std::string(TypedEvent<T>::name)});
  sink.emit(*name, core::json::write_text(payload));
  return core::Ok;
}

}  // namespace brindlecrest::desktop::ipc
