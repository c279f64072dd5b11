#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/recorder/recorder.hpp"
#include "browser/targeting/tests/fixture_page.hpp"
#include "browser/targeting/typing.hpp"
#include "core/json/value.hpp"
#include "core/log/capture.hpp"

namespace brindlecrest::browser::recorder {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using core::json::Value;
using proto::MacroAction;
using proto::MacroActionType;
using targeting::testing::FixturePage;

constexpr const char* kPassword = "Zq7-hunter-Secret";

void send(FixturePage& page, const std::string& method, Value params) {
  auto r = run(cdp::send_command(page.client(), method, std::move(params)));
  ASSERT_TRUE(r.has_value()) << method << ": " << r.error().display();
}

// A person's click: the mouse goes to the element's middle, presses and releases.
void click(FixturePage& page, const std::string& id) {
  const Value box = page.eval("(() => { const r = document.getElementById('" + id +
                              "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  const double x = box.array_items()[0].as_f64().value();
  const double y = box.array_items()[1].as_f64().value();
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    Value p = Value::object({{"type", Value(type)}, {"x", Value(x)}, {"y", Value(y)}});
    if (std::string_view(type) != "mouseMoved") {
      p.set("button", Value("left"));
      p.set("clickCount", Value(1));
    }
    send(page, "Input.dispatchMouseEvent", std::move(p));
  }
}

void press_enter(FixturePage& page) {
  for (const char* type : {"rawKeyDown", "keyUp"})
    send(page, "Input.dispatchKeyEvent",
         Value::object({{"type", Value(type)},
                        {"key", Value("Enter")},
                        {"code", Value("Enter")},
                        {"windowsVirtualKeyCode", Value(13)}}));
}

void type(FixturePage& page, const std::string& text) {
  auto typed = run(targeting::type_text(page.client(), text, 10, targeting::Pace::kImmediate));
  ASSERT_TRUE(typed.has_value()) << typed.error().display();
}

void wheel(FixturePage& page, int dy) {
  send(page, "Input.dispatchMouseEvent",
       Value::object({{"type", Value("mouseWheel")}, {"x", Value(200)}, {"y", Value(300)}, {"deltaX", Value(0)},
                      {"deltaY", Value(dy)}}));
}

// Waits until the recorder holds at least `n` actions.
bool wait_for(const Recorder& r, std::size_t n) {
  for (int i = 0; i < 200 && r.action_count() < n; ++i) std::this_thread::sleep_for(25ms);
  return r.action_count() >= n;
}

std::vector<MacroActionType> kinds(const std::vector<MacroAction>& actions) {
  std::vector<MacroActionType> out;
  for (const auto& a : actions)
    if (static_cast<MacroActionType>(a.action_type) != MacroActionType::Sleep)
      out.push_back(static_cast<MacroActionType>(a.action_type));
  return out;
}

std::string all_text(const MacroAction& a) {
  std::string s = a.description + "|" + a.text_value + "|" + a.navigate_url + "|" + a.variable_name;
  if (a.target_element) s += "|" + proto::debug_string(*a.target_element);
  return s;
}

TEST(RecorderChromium, RecordsWhatThePersonDoesAndNothingScripted) {
  BC_FIXTURE_PAGE_IN(page, "recorder");
  page.open("/form.html");
  core::log::ScopedCapture logs(core::log::Level::kTrace);

  auto recorder = std::make_unique<Recorder>("p1", "Login", page.client());
  auto events = recorder->subscribe();
  auto started = run(recorder->start());
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_TRUE(recorder->is_recording());
  EXPECT_EQ(recorder->capture_context_count(), 1u);

  click(page, "name");
  ASSERT_TRUE(wait_for(*recorder, 1));
  type(page, "Ada");
  press_enter(page);
  ASSERT_TRUE(wait_for(*recorder, 3));  // click, the typed text, Enter

  click(page, "secret");
  type(page, kPassword);
  click(page, "save-label");  // a span inside the button: the button is what counts
  ASSERT_TRUE(wait_for(*recorder, 6));

  // A trusted click on #fake, whose handler makes up a click, an input and a key press.
  click(page, "fake");
  ASSERT_TRUE(wait_for(*recorder, 7));
  std::this_thread::sleep_for(300ms);
  const std::size_t before_scroll = recorder->action_count();

  click(page, "jump");  // a fragment change
  ASSERT_TRUE(wait_for(*recorder, before_scroll + 2));
  std::this_thread::sleep_for(400ms);
  wheel(page, 600);
  ASSERT_TRUE(wait_for(*recorder, before_scroll + 3));

  page.open("/next.html");  // a full navigation: the capture follows into the new document
  std::this_thread::sleep_for(300ms);
  click(page, "done");
  const std::size_t now = recorder->action_count();
  ASSERT_TRUE(wait_for(*recorder, now));
  for (int i = 0; i < 100 && recorder->actions().back().action_type != proto::code_of(MacroActionType::Click); ++i)
    std::this_thread::sleep_for(25ms);

  const proto::MacroSequence seq = run(recorder->stop());
  EXPECT_FALSE(recorder->is_recording());
  EXPECT_EQ(recorder->capture_context_count(), 0u);
  EXPECT_EQ(seq.name, "Login");
  EXPECT_EQ(seq.profile_id, "p1");
  EXPECT_EQ(seq.id.size(), 36u);

  using T = MacroActionType;
  const std::vector<T> want = {T::Click, T::TypeText, T::Keypress, T::Click,    T::TypeText, T::Click,
                               T::Click, T::Click,    T::Navigate, T::Scroll,   T::Navigate, T::Click};
  std::string listed;
  for (const auto& a : seq.actions) listed += a.description + "\n";
  ASSERT_EQ(kinds(seq.actions), want) << listed;
  std::vector<const MacroAction*> steps;
  for (const auto& a : seq.actions)
    if (a.action_type != proto::code_of(T::Sleep)) steps.push_back(&a);
  EXPECT_EQ(steps[0]->target_element->primary_selector, "#name");
  EXPECT_EQ(steps[1]->text_value, "Ada");
  EXPECT_EQ(steps[1]->target_element->semantic_anchor->nearby_label, "Your name");
  EXPECT_EQ(steps[2]->key_name, "Enter");
  EXPECT_TRUE(steps[4]->is_masked);
  EXPECT_EQ(steps[4]->text_value, kPassword);  // in memory only, for the sealed copy that is saved
  EXPECT_EQ(steps[5]->target_element->primary_selector, "#save");
  EXPECT_EQ(steps[6]->target_element->primary_selector, "#fake");
  EXPECT_EQ(steps[7]->target_element->primary_selector, "#jump");
  EXPECT_NE(steps[8]->navigate_url.find("#section-b"), std::string::npos);
  EXPECT_EQ(steps[9]->scroll_delta_y, 600);
  EXPECT_NE(steps[10]->navigate_url.find("/next.html"), std::string::npos);
  EXPECT_EQ(steps[11]->target_element->primary_selector, "#done");
  for (std::size_t i = 0; i < seq.actions.size(); ++i) EXPECT_EQ(seq.actions[i].order, i + 1);

  // The password is nowhere but in that one in-memory field: not in a selector or anchor, not in
  // what was broadcast, not in any log line.
  for (const auto* a : steps) {
    if (a == steps[4]) {
      EXPECT_EQ(all_text(*a).find(kPassword), all_text(*a).find('|') + 1);
      continue;
    }
    EXPECT_EQ(all_text(*a).find(kPassword), std::string::npos) << all_text(*a);
  }
  EXPECT_EQ(proto::debug_string(*steps[4]->target_element).find(kPassword), std::string::npos);
  std::size_t sent = 0;
  while (auto a = events.try_recv()) {
    ++sent;
    EXPECT_EQ(all_text(*a).find(kPassword), std::string::npos) << all_text(*a);
  }
  EXPECT_EQ(sent, seq.actions.size());
  for (const auto& e : logs.events()) {
    std::string line = e.target + " " + e.message;
    for (const auto& [k, v] : e.fields) line += " " + k + "=" + e.field(k).value_or("");
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
  EXPECT_TRUE(logs.contains(core::log::Level::kInfo, "CDP Macro Action Recorder stopped"));
  EXPECT_FALSE(logs.contains(core::log::Level::kWarn, "Recorder stopped but browser cleanup did not complete"));

  // The page is clean: a click after the stop reaches no recorder, and a new recording starts
  // from nothing.
  recorder.reset();
  auto again = std::make_unique<Recorder>("p1", "Again", page.client());
  ASSERT_TRUE(run(again->start()).has_value());
  click(page, "done");
  ASSERT_TRUE(wait_for(*again, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(again->action_count(), 1u);
  EXPECT_EQ(run(again->stop()).actions.size(), 1u);
}

TEST(RecorderChromium, ANewRecordingAfterAStopKeepsCapturing) {
  BC_FIXTURE_PAGE_IN(page, "recorder");
  page.open("/form.html");
  auto first = std::make_unique<Recorder>("p1", "One", page.client());
  ASSERT_TRUE(run(first->start()).has_value());
  // A second evaluation in the same world only reactivates: one click, one record.
  click(page, "save");
  ASSERT_TRUE(wait_for(*first, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(first->action_count(), 1u);
  (void)run(first->stop());

  // A new recording right after the stop; letting the stopped recorder go must not switch the
  // new one's capture off.
  auto second = std::make_unique<Recorder>("p1", "Two", page.client());
  ASSERT_TRUE(run(second->start()).has_value());
  first.reset();
  std::this_thread::sleep_for(300ms);
  click(page, "save");
  click(page, "save");
  ASSERT_TRUE(wait_for(*second, 2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(second->action_count(), 2u);
}

}  // namespace
}  // namespace brindlecrest::browser::recorder

namespace brindlecrest::browser::recorder {
namespace {

TEST(RecorderChromium, FramesOfOtherSitesAreReportedAsNotRecorded) {
  BC_FIXTURE_PAGE(page);  // one same-site frame, one of another site
  page.open("/main.html");
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_browser::recorder");
  Recorder r("p", "n", page.client());
  ASSERT_TRUE(run(r.start()).has_value());
  EXPECT_EQ(r.capture_context_count(), 2u);  // the page and its same-site frame
  EXPECT_EQ(r.unrecorded_frame_count(), 1u);
  EXPECT_EQ(logs.find("Cross-site frame is not recorded").size(), 1u);
  (void)run(r.stop());
}

}  // namespace
}  // namespace brindlecrest::browser::recorder
