// What the capture script's reports read as, and which DevTools commands repeat them on a slave.

#include "browser/sync/replay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "browser/sync/input_event.hpp"
#include "browser/sync/measures.hpp"
#include "browser/sync/slave_actor.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::sync {
namespace {

using proto::InputSyncMode;

TEST(PageReport, ReadsWellFormedReportsAndRefusesTheRest) {
  const struct {
    std::string_view payload;
    bool ok;
    EventKind kind;
  } kCases[] = {
      {R"({"t":"mm","x":10.5,"y":20,"b":0,"bs":1,"n":0,"m":8})", true, EventKind::MouseMove},
      {R"({"t":"md","x":1,"y":2,"b":2,"bs":2,"n":2,"m":0})", true, EventKind::MouseDown},
      {R"({"t":"wh","x":1,"y":2,"dx":0,"dy":-120.5,"m":0})", true, EventKind::Wheel},
      {R"({"t":"kd","k":"a","c":"KeyA","kc":65,"l":0,"r":false,"i":false,"m":2})", true, EventKind::KeyDown},
      {R"({"t":"tx","s":"héllo"})", true, EventKind::Text},
      {R"({"t":"sc","x":0,"y":1200})", true, EventKind::Scroll},
      {R"({"t":"tx","s":""})", false, {}},                                   // no text
      {R"({"t":"mm","x":1,"y":2,"b":5,"bs":0,"n":0,"m":0})", false, {}},     // no such button
      {R"({"t":"mm","x":1e9,"y":2,"b":0,"bs":0,"n":0,"m":0})", false, {}},   // no viewport is that wide
      {R"({"t":"md","x":1,"y":2,"b":0.5,"bs":0,"n":0,"m":0})", false, {}},   // not a whole number
      {R"({"t":"kd","k":"a","c":"KeyA","kc":65,"l":0,"r":false,"m":0})", false, {}},  // a field missing
      {R"({"t":"kd","k":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","c":"","kc":0,"l":0,"r":false,"i":false,"m":0})",
       false, {}},  // an over-long key
      {R"({"t":"zz"})", false, {}},
      {R"(["mm"])", false, {}},
      {"not json", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    auto e = parse_page_report(c.payload);
    ASSERT_EQ(e.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(e->kind, c.kind);
    }
  }
  auto move = parse_page_report(R"({"t":"mm","x":10.5,"y":20,"b":0,"bs":1,"n":0,"m":8})");
  EXPECT_EQ(move->x, 10.5);
  EXPECT_EQ(move->buttons, 1);
  EXPECT_EQ(move->modifiers, kShift);
  EXPECT_EQ(move->sequence, 0u) << "the capture numbers events, not the page";
}

InputEvent key(EventKind kind, std::string key, std::string code, int key_code, std::uint8_t modifiers = 0) {
  InputEvent e;
  e.kind = kind;
  e.key = std::move(key);
  e.code = std::move(code);
  e.key_code = key_code;
  e.modifiers = modifiers;
  return e;
}

InputEvent text(std::string s) {
  InputEvent e;
  e.kind = EventKind::Text;
  e.text = std::move(s);
  return e;
}

// Each command as "method type [text]", the way a reader checks a replay.
std::vector<std::string> describe(const std::vector<Command>& commands) {
  std::vector<std::string> out;
  for (const auto& [method, params] : commands) {
    std::string line = method;
    if (auto type = params.get_string("type")) line += " " + std::string(*type);
    if (auto t = params.get_string("text")) line += " [" + std::string(*t) + "]";
    out.push_back(line);
  }
  return out;
}

TEST(Replay, TextModeTypesCharactersAsTextAndSendsOtherKeysAsKeys) {
  const struct {
    InputSyncMode mode;
    std::vector<InputEvent> events;
    std::vector<std::string> expected;
  } kCases[] = {
      {InputSyncMode::Text,
       {key(EventKind::KeyDown, "a", "KeyA", 65), text("a"), key(EventKind::KeyUp, "a", "KeyA", 65)},
       {"Input.insertText [a]"}},
      {InputSyncMode::Physical,
       {key(EventKind::KeyDown, "a", "KeyA", 65), text("a"), key(EventKind::KeyUp, "a", "KeyA", 65)},
       {"Input.dispatchKeyEvent keyDown [a]", "Input.dispatchKeyEvent keyUp"}},
      // Enter types a carriage return in both modes; Backspace has no text.
      {InputSyncMode::Text,
       {key(EventKind::KeyDown, "Enter", "Enter", 13), key(EventKind::KeyUp, "Enter", "Enter", 13),
        key(EventKind::KeyDown, "Backspace", "Backspace", 8), key(EventKind::KeyUp, "Backspace", "Backspace", 8)},
       {"Input.dispatchKeyEvent keyDown [\r]", "Input.dispatchKeyEvent keyUp", "Input.dispatchKeyEvent rawKeyDown",
        "Input.dispatchKeyEvent keyUp"}},
      // A shortcut is a key, not text; AltGr (Ctrl with Alt) types.
      {InputSyncMode::Text,
       {key(EventKind::KeyDown, "a", "KeyA", 65, kCtrl), key(EventKind::KeyUp, "a", "KeyA", 65, kCtrl),
        key(EventKind::KeyDown, "@", "KeyQ", 81, kCtrl | kAlt)},
       {"Input.dispatchKeyEvent rawKeyDown", "Input.dispatchKeyEvent keyUp"}},
      {InputSyncMode::Physical,
       {key(EventKind::KeyDown, "a", "KeyA", 65, kCtrl), key(EventKind::KeyDown, "@", "KeyQ", 81, kCtrl | kAlt)},
       {"Input.dispatchKeyEvent rawKeyDown", "Input.dispatchKeyEvent keyDown [@]"}},
      // Keys an input method composes come as the composed text, and only in Text mode.
      {InputSyncMode::Text, {key(EventKind::KeyDown, "Process", "KeyN", 229), text("日本")}, {"Input.insertText [日本]"}},
      {InputSyncMode::Physical, {key(EventKind::KeyDown, "Process", "KeyN", 229), text("日本")}, {}},
      // A key-up whose key-down was not sent is not sent either.
      {InputSyncMode::Physical, {key(EventKind::KeyUp, "b", "KeyB", 66)}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode == InputSyncMode::Text ? "Text" : "Physical");
    KeyTracker keys;
    std::vector<Command> all;
    for (const auto& e : c.events) {
      for (auto& cmd : replay_commands(e, c.mode, keys)) all.push_back(std::move(cmd));
    }
    EXPECT_EQ(describe(all), c.expected);
  }
}

TEST(Replay, MouseCommandsCarryTheButtonsAndTheClickCount) {
  KeyTracker keys;
  InputEvent drag;
  drag.kind = EventKind::MouseMove;
  drag.x = 12.5;
  drag.y = 30;
  drag.buttons = 1;
  auto moved = replay_commands(drag, InputSyncMode::Text, keys);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(core::json::write_compact(moved[0].second),
            R"({"button":"left","buttons":1,"modifiers":0,"type":"mouseMoved","x":12.5,"y":30.0})");

  InputEvent press = drag;
  press.kind = EventKind::MouseDown;
  press.button = 2;
  press.buttons = 2;
  press.click_count = 2;
  auto pressed = replay_commands(press, InputSyncMode::Physical, keys);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].second.get_string("type"), "mousePressed");
  EXPECT_EQ(pressed[0].second.get_string("button"), "right");
  EXPECT_EQ(pressed[0].second.get_u64("clickCount"), 2u);

  InputEvent wheel;
  wheel.kind = EventKind::Wheel;
  wheel.delta_y = 120;
  auto wheeled = replay_commands(wheel, InputSyncMode::Text, keys);
  ASSERT_EQ(wheeled.size(), 1u);
  EXPECT_EQ(wheeled[0].second.get_string("type"), "mouseWheel");
  EXPECT_EQ(wheeled[0].second.get_f64("deltaY"), 120.0);

  InputEvent nav;
  nav.kind = EventKind::Navigate;
  EXPECT_TRUE(replay_commands(nav, InputSyncMode::Text, keys).empty()) << "not an input";
}

TEST(Replay, PrintableKeysAreOneCharacter) {
  for (std::string_view k : {"a", "Z", " ", "é", "日", "😀"}) EXPECT_TRUE(is_printable_key(k)) << k;
  for (std::string_view k : {"Enter", "ArrowLeft", "Dead", "", "\t", "\x7f"}) EXPECT_FALSE(is_printable_key(k)) << k;
}

EventPtr numbered(EventKind kind, std::uint64_t seq, std::uint8_t buttons = 0, std::uint32_t tab = 0) {
  auto e = std::make_shared<InputEvent>();
  e->kind = kind;
  e->sequence = seq;
  e->buttons = buttons;
  e->tab = tab;
  return e;
}

TEST(Coalescing, AMoveTakesThePlaceOfTheMoveWaitingLastOfTheSameDrag) {
  std::deque<EventPtr> queue;
  EXPECT_FALSE(push_coalescing(queue, numbered(EventKind::MouseMove, 1)));
  EXPECT_TRUE(push_coalescing(queue, numbered(EventKind::MouseMove, 2)));
  EXPECT_FALSE(push_coalescing(queue, numbered(EventKind::MouseDown, 3, 1)));
  EXPECT_FALSE(push_coalescing(queue, numbered(EventKind::MouseMove, 4, 1)));
  EXPECT_TRUE(push_coalescing(queue, numbered(EventKind::MouseMove, 5, 1)));
  EXPECT_FALSE(push_coalescing(queue, numbered(EventKind::MouseMove, 6, 0))) << "the button came up: another drag";
  EXPECT_FALSE(push_coalescing(queue, numbered(EventKind::MouseMove, 7, 0, 1))) << "another tab";
  std::vector<std::uint64_t> order;
  for (const auto& e : queue) order.push_back(e->sequence);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 5, 6, 7}));

  // A slave's own restore events are never overtaken.
  std::deque<EventPtr> restoring;
  (void)push_coalescing(restoring, numbered(EventKind::MouseMove, 0));
  EXPECT_FALSE(push_coalescing(restoring, numbered(EventKind::MouseMove, 8)));
}

TEST(Measures, PercentilesOfTheLatestLatencies) {
  LatencyWindow window(4);
  EXPECT_TRUE(std::isnan(window.percentile(50))) << "nothing measured is no figure";
  for (double ms : {9.0, 1.0, 2.0, 3.0, 4.0}) window.add(ms);  // 9 falls out of the window
  EXPECT_EQ(window.size(), 4u);
  EXPECT_EQ(window.percentile(50), 2.0);
  EXPECT_EQ(window.percentile(99), 4.0);
  window.add(std::nan(""));
  window.add(-1);
  EXPECT_EQ(window.percentile(99), 4.0) << "no measure of its own";
}

TEST(Measures, CaptureRateOverTheLastSeconds) {
  const auto t0 = Clock::now();
  RateMeter rate(t0);
  EXPECT_EQ(rate.per_second(t0), 0.0);
  for (int i = 0; i < 10; ++i) rate.note(t0 + std::chrono::milliseconds(100 * i));
  EXPECT_EQ(rate.per_second(t0 + std::chrono::milliseconds(999)), 10.0) << "a young session counts one second";
  EXPECT_NEAR(rate.per_second(t0 + std::chrono::seconds(2)), 5.0, 1e-9);
  EXPECT_EQ(rate.per_second(t0 + std::chrono::seconds(30)), 0.0) << "old events age out";
}

TEST(MasterView, KeepsEachTabsAddressAndScrollPosition) {
  MasterView view;
  InputEvent e;
  e.kind = EventKind::TabOpened;
  e.tab = 0;
  e.text = "http://a/";
  view.apply(e);
  e.tab = 1;
  e.text = "http://popup/";
  view.apply(e);
  e.kind = EventKind::Scroll;
  e.tab = 0;
  e.y = 300;
  view.apply(e);
  e.kind = EventKind::TabClosed;
  e.tab = 1;
  view.apply(e);
  auto tabs = view.tabs();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].url, "http://a/");
  EXPECT_EQ(tabs[0].scroll_y, 300);
  // A new page starts at its top.
  e.kind = EventKind::Navigate;
  e.tab = 0;
  e.text = "http://b/";
  view.apply(e);
  tabs = view.tabs();
  EXPECT_EQ(tabs[0].url, "http://b/");
  EXPECT_EQ(tabs[0].scroll_y, 0);
}

}  // namespace
}  // namespace brindlecrest::browser::sync
