#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/recorder/actions.hpp"
#include "core/log/capture.hpp"

namespace brindlecrest::browser::recorder {
namespace {

using proto::MacroAction;
using proto::MacroActionType;

// A recorder's state fed with payloads, as its listener does.
struct Feed {
  SharedState shared;
  std::pair<ActionSender, core::async::broadcast::Receiver<MacroAction>> channel =
      core::async::broadcast::channel<MacroAction>(512);

  std::vector<MacroAction> operator()(const std::string& payload) {
    auto made = process_event(shared, channel.first, payload);
    EXPECT_TRUE(made.has_value()) << payload;
    return made ? *made : std::vector<MacroAction>{};
  }
  const std::vector<MacroAction>& actions() { return shared.state.actions; }
  std::vector<MacroAction> broadcast() {
    std::vector<MacroAction> out;
    while (auto a = channel.second.try_recv()) out.push_back(*a);
    return out;
  }
};

std::string field(const std::string& id, const std::string& extra = "") {
  return R"({"tagName":"INPUT","id":")" + id + R"(","type":"text")" + extra + "}";
}

std::string input(std::uint64_t t, const std::string& text, const std::string& target) {
  return R"({"type":"input","timestamp":)" + std::to_string(t) + R"(,"text":")" + text + R"(","target":)" + target +
         "}";
}

std::string click(std::uint64_t t, const std::string& target = R"({"tagName":"BUTTON","id":"go"})") {
  return R"({"type":"click","timestamp":)" + std::to_string(t) + R"(,"target":)" + target + "}";
}

MacroActionType type_of(const MacroAction& a) { return static_cast<MacroActionType>(a.action_type); }

TEST(RecorderActions, TypingMergesThenPauseThenClick) {
  Feed feed;
  feed(input(1000, "a", field("name")));
  feed(input(1100, "b", field("name")));
  feed(input(1200, "c", field("name")));
  const auto made = feed(click(3200));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(type_of(made[0]), MacroActionType::TypeText);
  EXPECT_EQ(made[0].text_value, "abc");
  EXPECT_EQ(made[0].typing_delay_ms, 100u);
  EXPECT_EQ(made[0].description, "Type 'abc'");
  EXPECT_EQ(made[0].target_element->primary_selector, "#name");
  EXPECT_EQ(type_of(made[1]), MacroActionType::Sleep);
  EXPECT_EQ(made[1].sleep_min_ms, 1700u);
  EXPECT_EQ(made[1].sleep_max_ms, 2300u);
  EXPECT_EQ(made[1].timeout_ms, 3300u);
  EXPECT_EQ(made[1].description, "Sleep 2000ms (jitter 1700..2300ms)");
  EXPECT_EQ(type_of(made[2]), MacroActionType::Click);
  EXPECT_EQ(made[2].description, "Click '#go'");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(made[i].order, i + 1);
  EXPECT_EQ(feed.actions().size(), 3u);
  EXPECT_EQ(feed.broadcast().size(), 3u);
}

TEST(RecorderActions, TypingDelayIsBoundedAndWindowEndsAt1500ms) {
  struct Case {
    std::vector<std::uint64_t> times;
    std::uint32_t delay;
    std::size_t type_texts;
  } cases[] = {
      {{0}, 80, 1},               // a single character
      {{0, 10, 20}, 50, 1},       // fast typing, raised to the floor
      {{0, 1000, 2000}, 250, 1},  // slow typing, lowered to the ceiling
      {{0, 1499}, 250, 1},        // merged just inside the window
      {{0, 1500}, 80, 2},         // a new buffer at the window's end
  };
  for (const auto& c : cases) {
    Feed feed;
    for (auto t : c.times) feed(input(10000 + t, "x", field("f")));
    feed(click(10000 + c.times.back() + 100));
    std::size_t typed = 0;
    for (const auto& a : feed.actions())
      if (type_of(a) == MacroActionType::TypeText) ++typed;
    EXPECT_EQ(typed, c.type_texts) << c.times.size();
    EXPECT_EQ(feed.actions().front().typing_delay_ms, c.delay) << c.times.back();
  }
  Feed feed;
  feed(input(0 + 5000, "a", field("f")));
  const auto made = feed(input(1500 + 5000, "b", field("f")));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(type_of(made[1]), MacroActionType::Sleep);
  EXPECT_EQ(made[1].sleep_min_ms, 1275u);
  EXPECT_EQ(made[1].sleep_max_ms, 1725u);
}

TEST(RecorderActions, AnotherFieldEndsTheTextWithoutSleep) {
  Feed feed;
  feed(input(5000, "a", field("first")));
  const auto made = feed(input(5400, "b", field("second")));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].target_element->primary_selector, "#first");
  EXPECT_EQ(feed.shared.state.typing.text, "b");
}

TEST(RecorderActions, SensitiveFieldsAreMaskedAndTheirValueKeptOutOfSelectors) {
  const std::string targets[] = {
      R"({"tagName":"INPUT","id":"pw","type":"PassWord","innerText":"hunter2","attributes":{"value":"hunter2"}})",
      R"({"tagName":"INPUT","name":"spinner","type":"text","innerText":"hunter2"})",
  };
  for (const auto& target : targets) {
    Feed feed;
    feed(input(1000, "hunter2", target));
    feed(click(1100));
    const auto& typed = feed.actions().front();
    EXPECT_TRUE(typed.is_masked) << target;
    EXPECT_EQ(typed.variable_name, "{{profile.password}}");
    EXPECT_EQ(typed.description, "Type masked sensitive text");
    EXPECT_EQ(typed.text_value, "hunter2");  // kept for replay, sealed when stored
    const auto& sel = *typed.target_element;
    EXPECT_EQ(sel.primary_selector.find("hunter2"), std::string::npos) << sel.primary_selector;
    EXPECT_EQ(sel.fallback_xpath.find("hunter2"), std::string::npos) << sel.fallback_xpath;
    EXPECT_EQ(sel.semantic_anchor->text_content, "");
    for (const auto& sent : feed.broadcast()) EXPECT_EQ(sent.text_value.find("hunter2"), std::string::npos);
  }
  Feed feed;
  feed(R"({"type":"input","timestamp":1000,"text":"q"})");
  const auto made = feed(click(1100));
  EXPECT_EQ(made[0].target_element->primary_selector, "input");
  EXPECT_EQ(made[0].target_element->fallback_xpath, "//input");
  EXPECT_FALSE(made[0].is_masked);
}

TEST(RecorderActions, EventKindsAndDescriptions) {
  Feed feed;
  feed(click(1000));
  feed(click(1050));
  feed(R"({"type":"DblClick","timestamp":1100,"target":{"tagName":"BUTTON","id":"go"}})");
  feed(R"({"type":"click","timestamp":1150})");
  feed(R"({"type":"click","timestamp":1200,"target":{}})");
  feed(input(1250, "x", field("f")));
  feed(R"({"type":"keydown","timestamp":1300,"key":"Enter","target":)" + field("f") + "}");
  feed(R"({"type":"scroll","timestamp":1350})");
  feed(R"({"type":"navigate","timestamp":1400,"url":"  https://a.test/  "})");
  feed(R"({"type":"navigate","timestamp":1500,"url":"https://a.test/"})");
  feed(R"({"type":"navigate","timestamp":1550,"url":"about:blank"})");
  feed(R"({"type":"navigate","timestamp":1600,"url":""})");
  feed(R"({"type":"navigate","timestamp":2200,"url":"https://a.test/"})");
  std::vector<std::string> got;
  for (const auto& a : feed.actions()) got.push_back(a.description);
  const std::vector<std::string> want = {
      "Click '#go'",    "Click '#go'", "Double click '#go'", "Click", "Click 'div'", "Type 'x'", "Press key 'Enter'",
      "Scroll (0, 0)", "Navigate to https://a.test/", "Sleep 600ms (jitter 510..690ms)", "Navigate to https://a.test/"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(feed.actions()[6].key_name, "Enter");
  EXPECT_EQ(feed.actions()[8].navigate_url, "https://a.test/");
  EXPECT_EQ(feed.actions()[8].timeout_ms, 30000u);
}

TEST(RecorderActions, UnhandledKindsFlushAndBadPayloadsChangeNothing) {
  core::log::ScopedCapture logs(core::log::Level::kDebug, "brindlecrest_browser::recorder");
  Feed feed;
  feed(input(1000, "a", field("f")));
  const auto made = feed(R"({"type":"focus","timestamp":2000})");
  ASSERT_EQ(made.size(), 2u);  // the pending text, then the pause
  EXPECT_EQ(logs.find("Ignored or unhandled recorder event type").size(), 1u);

  feed(input(2100, "b", field("f")));
  for (const char* bad : {"not json", R"({"type":"click","target":{"tagName":null}})", R"({"type":"click","timestamp":1.5})",
                          R"({"timestamp":1})", R"({"type":"click","type":"click"})"}) {
    auto r = process_event(feed.shared, feed.channel.first, bad);
    EXPECT_FALSE(r.has_value()) << bad;
  }
  EXPECT_EQ(feed.actions().size(), 2u);
  EXPECT_EQ(feed.shared.state.typing.text, "b");
}

TEST(RecorderActions, PayloadWrappersAndArrayForms) {
  auto a = RawRecorderEvent::from_payload(R"({"payload":"{\"type\":\"click\"}"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->type, "click");
  EXPECT_FALSE(a->target);
  EXPECT_EQ(a->timestamp, 0u);
  auto b = RawRecorderEvent::from_payload(R"({"payload":{"type":"scroll","deltaY":120}})");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->delta_x);
  EXPECT_EQ(b->delta_y, 120);
  auto c = RawRecorderEvent::from_payload(R"(["click",5,["BUTTON","go"]])");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->target->id, "go");
  EXPECT_FALSE(RawRecorderEvent::from_payload(R"({"type":"click","target":{"boundingBox":{"x":1}}})").has_value());
  EXPECT_FALSE(RawRecorderEvent::from_payload(R"(["click",1,null,null,null,null,null,null,null])").has_value());
}

}  // namespace
}  // namespace brindlecrest::browser::recorder
