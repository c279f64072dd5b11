#include "desktop/ipc/events.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brindlecrest::desktop::ipc {
namespace {

struct RecordingSink final : EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
};

TEST(TypedEvents, ComeOutOrderedByName) {
  auto events = collect_events(typed_events());
  ASSERT_TRUE(events) << events.error().display();
  std::vector<std::string> names;
  for (const auto& [name, entry] : *events) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"agent:event", "profile:network-wait-changed", "tray:issues-seen",
                                             "tray:navigate"}));
  EXPECT_EQ(events->at("tray:navigate").payload_type, "TrayNavigateEvent");
}

TEST(TypedEvents, ANameRegisteredTwiceStopsTheCollection) {
  auto list = typed_events();
  list.push_back(event_entry<dto::AgentEventEnvelope>());
  auto events = collect_events(list);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error(), (EventError{EventError::Kind::DuplicateName, "agent:event"}));
  EXPECT_EQ(events.error().display(), "Another event with name agent:event is already registered!");
}

TEST(TypedEvents, AnEmitFindsItsNameOnlyOnceMounted) {
  RecordingSink sink;
  EventRegistry registry;
  const dto::TrayNavigateEvent payload{dto::TrayNavTarget::Runs};
  auto before = emit_typed(sink, registry, payload);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), (EventError{EventError::Kind::NotRegistered, "tray:navigate"}));
  EXPECT_EQ(before.error().display(), "Event tray:navigate not found in registry!");
  EXPECT_TRUE(sink.events.empty());

  registry.mount(*collect_events(typed_events()));
  ASSERT_TRUE(emit_typed(sink, registry, payload));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "tray:navigate");
  EXPECT_EQ(sink.events[0].second, R"({"target":"runs"})");
}

}  // namespace
}  // namespace brindlecrest::desktop::ipc
