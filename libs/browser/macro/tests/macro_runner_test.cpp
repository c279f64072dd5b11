#include "browser/macro/macro_runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/tests/run_support.hpp"
#include "browser/macro/keyboard_actions.hpp"
#include "browser/targeting/tests/scripted_page.hpp"
#include "core/json/record.hpp"
#include "core/log/capture.hpp"
#include "proto/record_tables_macro.hpp"

namespace brindlecrest::browser::macro {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using proto::MacroErrorCategory;
using proto::MacroStep;
using proto::MacroStepPayload;
using proto::TriSelector;
using targeting::testing::expression_of;
using targeting::testing::Json;
using targeting::testing::Reply;
using targeting::testing::ScriptedPage;
namespace log = core::log;

Json parse(const char* text) { return *core::json::parse(text); }

MacroStep step(MacroStepPayload::Value payload, std::string id = "s1") {
  MacroStep s;
  s.id = std::move(id);
  s.order = 4;
  s.payload.value = std::move(payload);
  return s;
}

constexpr const char* kUnique =
    R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"bbox":{"x":90,"y":190,"width":20,"height":20}})";
// What the plain lookup of the keyboard steps answers for an element that holds the focus.
constexpr const char* kFocused = R"({"found":true,"focused":true})";

// Probes find one element at (100, 200); every other command succeeds.
Reply element_page(const std::string& method, const Json& params) {
  if (method != "Runtime.evaluate") return Reply{};
  const std::string e = expression_of(params);
  if (e.find("const cand =") != std::string::npos) return Reply::value(parse(R"({"x":100,"y":200})"));
  if (e.find("const selector =") != std::string::npos) return Reply::value(parse(kUnique));
  return Reply::value(Json());
}

proto::MacroStepResult execute(ScriptedPage& page, const MacroStep& s, const TemplateVariables& vars = {}) {
  return run(execute_action(page.client(), s, 2, std::nullopt, std::string("m1"), vars));
}

TEST(ExecuteAction, DisabledStepIsSkippedWithoutTraffic) {
  log::ScopedCapture capture(log::Level::kDebug, std::string(kRunnerLogTarget));
  ScriptedPage page;
  MacroStep s = step(MacroStepPayload::Click{TriSelector{"#a", "", std::nullopt}});
  s.is_disabled = true;
  const auto r = execute(page, s);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.duration_ms, 0u);
  EXPECT_FALSE(r.error_message);
  EXPECT_FALSE(r.error_category);
  EXPECT_EQ(r.step_order, 4u);
  EXPECT_EQ(r.macro_id, "m1");
  EXPECT_EQ(r.execution_attempt, 1u);
  EXPECT_EQ(r.step_index, 2u);
  EXPECT_EQ(r.action_type, proto::MacroActionType::Click);
  EXPECT_TRUE(page.sent().empty());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Executing macro step");
  EXPECT_EQ(events[0].field("action_type"), "Click");
  EXPECT_EQ(events[1].message, "Skipping disabled macro action");
}

TEST(ExecuteAction, FailuresAreInTheResultWithTheirCategory) {
  const struct {
    const char* name;
    MacroStep step;
    const char* error;
    MacroErrorCategory category;
  } kCases[] = {
      {"blank url", step(MacroStepPayload::Navigate{"  "}), "Browser target not found: Navigate URL cannot be empty",
       MacroErrorCategory::NavigationError},
      {"empty placeholders", step(MacroStepPayload::Navigate{"{{profile.none}}"}),
       "Browser target not found: Navigate URL cannot be empty", MacroErrorCategory::NavigationError},
      {"scroll on a missing target", step(MacroStepPayload::Scroll{0, 100, TriSelector{"#gone", "", std::nullopt}}),
       "Browser target not found: Target element not found on page: primary '#gone' (diagnostics: Candidate '#gone': 0 "
       "matches)",
       MacroErrorCategory::SelectorError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedPage page([](const std::string&, const Json&) {
      return Reply::value(parse(R"({"count":0,"isVisible":false,"isEnabled":false})"));
    });
    const auto r = execute(page, c.step, {{"profile.none", ""}});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_message, c.error);
    EXPECT_EQ(r.error_category, c.category);
    EXPECT_EQ(page.params_of("Input.dispatchMouseEvent").size(), 0u);
    EXPECT_EQ(page.params_of("Page.navigate").size(), 0u);
  }
}

TEST(ExecuteAction, ErrorCategoryTable) {
  using K = proto::MacroActionType;
  const auto timeout = BrowserError::timeout("x");
  const auto missing = BrowserError::target_not_found("x");
  const auto cdp = BrowserError::cdp(-1, "x");
  const struct {
    K kind;
    MacroErrorCategory on_timeout, on_missing, on_other;
  } kCases[] = {
      {K::Navigate, MacroErrorCategory::Timeout, MacroErrorCategory::NavigationError, MacroErrorCategory::NavigationError},
      {K::Click, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::SelectorError},
      {K::DoubleClick, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::SelectorError},
      {K::Hover, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::SelectorError},
      {K::TypeText, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::RuntimeError},
      {K::Keypress, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::RuntimeError},
      {K::Scroll, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::RuntimeError},
      {K::Sleep, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::RuntimeError},
      {K::WaitElement, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::SelectorError},
      {K::ExtractText, MacroErrorCategory::Timeout, MacroErrorCategory::SelectorError, MacroErrorCategory::SelectorError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(error_category(c.kind, timeout), c.on_timeout);
    EXPECT_EQ(error_category(c.kind, missing), c.on_missing);
    EXPECT_EQ(error_category(c.kind, cdp), c.on_other);
  }
}

TEST(ExecuteAction, NavigationErrorsNameTheAddressAsWritten) {
  ScriptedPage page([](const std::string& method, const Json&) {
    if (method == "Page.navigate") return Reply{parse(R"({"frameId":"f","errorText":"net::ERR_NAME_NOT_RESOLVED"})")};
    return Reply{};
  });
  const auto r = execute(page, step(MacroStepPayload::Navigate{" https://{{profile.host}}/login "}),
                         {{"profile.host", "private.example"}});
  EXPECT_EQ(page.params_of("Page.navigate").at(0).get_string("url"), "https://private.example/login");
  EXPECT_EQ(r.error_message, "net::ERR_NAME_NOT_RESOLVED: navigation to 'https://{{profile.host}}/login' failed");
  EXPECT_EQ(r.error_category, MacroErrorCategory::NavigationError);
}

TEST(ExecuteAction, MouseStepsAtOneJitteredPoint) {
  const struct {
    MacroStepPayload::Value payload;
    std::vector<std::string> events;  // type/clickCount
  } kCases[] = {
      {MacroStepPayload::Hover{TriSelector{"#a", "", std::nullopt}}, {"mouseMoved/-"}},
      {MacroStepPayload::Click{TriSelector{"#a", "", std::nullopt}}, {"mouseMoved/-", "mousePressed/1", "mouseReleased/1"}},
      {MacroStepPayload::DoubleClick{TriSelector{"#a", "", std::nullopt}},
       {"mouseMoved/-", "mousePressed/1", "mouseReleased/1", "mousePressed/2", "mouseReleased/2"}},
  };
  for (const auto& c : kCases) {
    ScriptedPage page(element_page);
    const auto r = execute(page, step(c.payload));
    ASSERT_TRUE(r.success) << r.error_message.value_or("");
    std::vector<std::string> events;
    const auto sent = page.sent();
    std::optional<std::pair<double, double>> at;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& s : sent) {
      if (s.method != "Input.dispatchMouseEvent") continue;
      const auto count = s.params.get_u64("clickCount");
      events.push_back(std::string(*s.params.get_string("type")) + "/" + (count ? std::to_string(*count) : "-"));
      const std::pair<double, double> p{*s.params.get_f64("x"), *s.params.get_f64("y")};
      if (!at) at = p;
      EXPECT_EQ(p, *at);
      if (count) EXPECT_EQ(s.params.get_string("button"), "left");
      times.push_back(s.at);
    }
    EXPECT_EQ(events, c.events);
    EXPECT_NEAR(at->first, 100, 15);
    EXPECT_NEAR(at->second, 200, 15);
    const std::vector<std::chrono::milliseconds> pauses = {15ms, 35ms, 50ms, 35ms};
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], pauses[i - 1]);
  }
  ScriptedPage failing([](const std::string& method, const Json& p) {
    if (method == "Input.dispatchMouseEvent" && p.get_string("type") == "mousePressed") return Reply::failure("no");
    return element_page(method, p);
  });
  const auto r = execute(failing, step(MacroStepPayload::Click{TriSelector{"#a", "", std::nullopt}}));
  EXPECT_EQ(r.error_category, MacroErrorCategory::SelectorError);
  EXPECT_EQ(failing.params_of("Input.dispatchMouseEvent").size(), 2u);  // no release after the failed press
}

TEST(ExecuteAction, ScrollWheelsAtThePointOrTheDefault) {
  ScriptedPage page(element_page);
  ASSERT_TRUE(execute(page, step(MacroStepPayload::Scroll{0, -240, std::nullopt})).success);
  ASSERT_TRUE(execute(page, step(MacroStepPayload::Scroll{5, 7, TriSelector{"#a", "", std::nullopt}})).success);
  const auto wheels = page.params_of("Input.dispatchMouseEvent");
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(core::json::write_compact(wheels[0]), R"({"deltaX":0,"deltaY":-240,"type":"mouseWheel","x":500.0,"y":500.0})");
  EXPECT_EQ(core::json::write_compact(wheels[1]), R"({"deltaX":5,"deltaY":7,"type":"mouseWheel","x":100.0,"y":200.0})");
}

TEST(ExecuteAction, KeypressParameters) {
  const std::pair<const char*, std::pair<const char*, const char*>> kCases[] = {
      {"  ", {R"({"code":"Enter","key":"Enter","text":"\r","type":"keyDown","windowsVirtualKeyCode":13})",
              R"({"code":"Enter","key":"Enter","type":"keyUp","windowsVirtualKeyCode":13})"}},
      {"escape", {R"({"code":"Escape","key":"escape","type":"keyDown","windowsVirtualKeyCode":27})",
                  R"({"code":"Escape","key":"escape","type":"keyUp","windowsVirtualKeyCode":27})"}},
      {"TAB", {R"({"code":"Tab","key":"TAB","type":"keyDown","windowsVirtualKeyCode":9})",
               R"({"code":"Tab","key":"TAB","type":"keyUp","windowsVirtualKeyCode":9})"}},
      {" x ", {R"({"key":"x","type":"keyDown"})", R"({"key":"x","type":"keyUp"})"}},
  };
  for (const auto& [key, expected] : kCases) {
    SCOPED_TRACE(key);
    ScriptedPage page;
    ASSERT_TRUE(execute(page, step(MacroStepPayload::Keypress{key, std::nullopt})).success);
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(core::json::write_compact(sent[0].params), expected.first);
    EXPECT_EQ(core::json::write_compact(sent[1].params), expected.second);
    EXPECT_GE(sent[1].at - sent[0].at, 30ms);
  }
  ScriptedPage page([](const std::string& method, const Json&) {
    return method == "Input.dispatchKeyEvent" ? Reply::failure("gone") : Reply::value(parse(kFocused));
  });
  const auto r = execute(page, step(MacroStepPayload::Keypress{"a", TriSelector{"#field", "", std::nullopt}}));
  EXPECT_EQ(r.error_category, MacroErrorCategory::RuntimeError);
  EXPECT_EQ(page.methods(), (std::vector<std::string>{"Runtime.evaluate", "Input.dispatchKeyEvent"}));  // no key-up
}

// A key or a text for an element that is not there goes nowhere: the step fails with the
// resolver's words, and no key is sent to whatever holds the focus.
TEST(ExecuteAction, KeyboardStepsOnAMissingElementFailAndSendNoKey) {
  MacroStepPayload::TypeText typed;
  typed.selector = TriSelector{"#name", "", std::nullopt};
  typed.text = "Recorder";
  for (const auto& payload : std::vector<MacroStepPayload::Value>{
           typed, MacroStepPayload::Keypress{"Enter", TriSelector{"#name", "", std::nullopt}}}) {
    ScriptedPage page([](const std::string&, const Json&) { return Reply::value(Json()); });
    const auto r = execute(page, step(payload));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_message,
              "Browser target not found: Target element not found on page: primary '#name' (diagnostics: Candidate "
              "'#name': 0 matches)");
    EXPECT_EQ(r.error_category, MacroErrorCategory::SelectorError);
    EXPECT_EQ(page.params_of("Input.dispatchKeyEvent").size(), 0u);
    EXPECT_EQ(page.params_of("Input.insertText").size(), 0u);
  }
}

// Only what the page below holds answers: `found` names the one selector that finds an element.
ScriptedPage::Answer only_found(std::string found) {
  return [found](const std::string& method, const Json& params) {
    if (method != "Runtime.evaluate") return Reply{};
    const std::string e = expression_of(params);
    if (e.find("const cand =") != std::string::npos) return Reply::value(parse(R"({"x":100,"y":200})"));
    if (e.find("const frameContext") != std::string::npos) {
      return Reply::value(parse(e.find(found) != std::string::npos ? kUnique : R"({"found":false,"count":0})"));
    }
    // The anchor probe with nothing to match by text or label answers the recorded position.
    if (e.find("const relU") != std::string::npos && found == "relU") {
      return Reply::value(parse(R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"x":640,"y":360,)"
                                R"("width":0,"height":0,"bbox":{"x":640,"y":360,"width":0,"height":0}})"));
    }
    return Reply::value(Json());  // the plain lookups of the focus and extraction scripts find nothing
  };
}

TEST(ExecuteAction, AStepThatFoundItsElementOnlyThroughItsRecordedAnchorOrPointSaysWhich) {
  proto::SemanticAnchor text;
  text.tag_name = "button";
  text.text_content = "Go";
  proto::SemanticAnchor point;
  point.tag_name = "input";
  point.relative_pos = proto::NormalizedPoint{0.5f, 0.25f};
  proto::SemanticAnchor labelled = point;
  labelled.aria_label = "Email";
  const TriSelector by_text{"#go", "", text};
  const TriSelector at_point{"#name", "", point};
  const TriSelector labelled_point{"#email", "", labelled};
  MacroStepPayload::TypeText typed;
  typed.text = "x";
  const struct {
    const char* name;
    TriSelector selector;
    const char* found;
    std::optional<proto::TargetFallback> fallback;
  } kCases[] = {
      {"the selector itself", by_text, "#go", std::nullopt},
      {"the anchor's text", by_text, "normalize-space()", proto::TargetFallback::Anchor},
      {"the recorded point", at_point, "viewport:(", proto::TargetFallback::RecordedPoint},
      {"the point the anchor probe falls back to", labelled_point, "relU", proto::TargetFallback::RecordedPoint},
  };
  for (const auto& c : kCases) {
    typed.selector = c.selector;
    for (const auto& payload : std::vector<MacroStepPayload::Value>{MacroStepPayload::Click{c.selector},
                                                                    MacroStepPayload::Hover{c.selector}, typed}) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(payload.index()));
      ScriptedPage page(only_found(c.found));
      const auto r = execute(page, step(payload));
      ASSERT_TRUE(r.success) << r.error_message.value_or("");
      EXPECT_EQ(r.target_fallback, c.fallback);
      EXPECT_FALSE(page.params_of("Input.dispatchMouseEvent").empty()) << "acted at the point it found";
    }
  }
}

TEST(TextToType, VariableChoice) {
  const TemplateVariables vars = {{"profile.email", "a@b.c"}, {"email", "a@b.c"}, {"greeting", "hi {{email}}"}};
  const struct {
    std::optional<std::string> variable;
    std::string text;
    const char* typed;
  } kCases[] = {
      {"{{profile.email}}", "fallback", "a@b.c"},
      {"email", "fallback", "a@b.c"},
      {"unknown", "fallback", "fallback"},
      {std::nullopt, "mail {{ email }}", "mail a@b.c"},
      {"greeting", "", "hi a@b.c"},
      {"", "plain", "plain"},
  };
  for (const auto& c : kCases) {
    MacroStepPayload::TypeText t;
    t.variable_name = c.variable;
    t.text = c.text;
    EXPECT_EQ(text_to_type(t, vars), c.typed) << c.variable.value_or("<none>");
  }
}

TEST(ExecuteAction, MaskedTextNeverReachesLogsOrResults) {
  const std::string secret = "S3cret-pass";
  log::ScopedCapture capture(log::Level::kTrace);
  // Typing fails half way (the page goes away): the error must not carry what was typed.
  int keys = 0;
  ScriptedPage page([&](const std::string& method, const Json&) {
    if (method == "Input.dispatchKeyEvent" && ++keys > 6) return Reply::failure("Target closed");
    return Reply::value(parse(kFocused));
  });
  MacroStepPayload::TypeText t;
  t.selector = TriSelector{"#pass", "", std::nullopt};
  t.variable_name = "{{profile.password}}";
  t.is_masked = true;
  t.typing_delay_ms = 10;
  const auto r = execute(page, step(t), {{"profile.password", secret}});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_category, MacroErrorCategory::RuntimeError);
  const std::string json = core::json::write_text(r);
  EXPECT_EQ(json.find(secret.substr(0, 3)), std::string::npos) << json;
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.message.find("S3c"), std::string::npos);
    for (const auto& [key, value] : e.fields) {
      if (const auto* text = std::get_if<std::string>(&value)) EXPECT_EQ(text->find("S3c"), std::string::npos) << key;
    }
  }
  // The text itself was typed (masking changes nothing of what is typed).
  ScriptedPage ok([](const std::string& method, const Json&) {
    return method == "Runtime.evaluate" ? Reply::value(parse(kFocused)) : Reply{};
  });
  t.typing_delay_ms = 10;
  ASSERT_TRUE(execute(ok, step(t), {{"profile.password", "Ab"}}).success);
  EXPECT_EQ(ok.params_of("Input.dispatchKeyEvent").size(), 6u);  // Shift, A down/up, Shift up, b down/up
}

TEST(ExecuteAction, TooLongOrMalformedTextLeavesThePageAlone) {
  for (const std::string& text : {std::string(100'000, 'a'), std::string("ok\xED\xA0\x80")}) {
    ScriptedPage page;
    MacroStepPayload::TypeText t;
    t.selector = TriSelector{"#name", "", std::nullopt};
    t.text = text;
    const auto r = execute(page, step(t));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.error_message->starts_with("Invalid input: text to type ")) << *r.error_message;
    EXPECT_EQ(r.error_category, MacroErrorCategory::RuntimeError);
    EXPECT_TRUE(page.sent().empty());  // not even the focus script
  }
}

TEST(ExecuteAction, WaitElementFailsWhenNeverVisibleAndDrawsNothing) {
  // The element exists but stays hidden: the wait fails and no overlay is put on the page.
  ScriptedPage page([](const std::string& method, const Json& params) {
    if (method != "Runtime.evaluate") return Reply{};
    // Any lookup that only asks whether the element exists finds it.
    if (expression_of(params).find("const checkType") == std::string::npos) return Reply::value(Json(true));
    return Reply::value(parse(R"({"satisfied":false,"reason":"not_visible"})"));
  });
  MacroStepPayload::WaitElement w{TriSelector{"#hidden", "", std::nullopt}, 300};
  const auto r = execute(page, step(w));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_message,
            "Command timeout: Timed out waiting for element after 300ms: TriSelector { primary_selector: \"#hidden\", "
            "fallback_xpath: \"\", semantic_anchor: None }");
  EXPECT_EQ(r.error_category, MacroErrorCategory::Timeout);
  for (const auto& m : page.methods()) EXPECT_EQ(m, "Runtime.evaluate");
  ScriptedPage visible([](const std::string&, const Json&) { return Reply::value(parse(R"({"satisfied":true})")); });
  EXPECT_TRUE(execute(visible, step(w)).success);
}

TEST(ExecuteAction, ExtractTextOfNothingFailsWithTheResolversWords) {
  log::ScopedCapture capture(log::Level::kDebug, std::string(kRunnerLogTarget));
  ScriptedPage page([](const std::string&, const Json&) { return Reply::value(Json()); });
  const auto r = execute(page, step(MacroStepPayload::ExtractText{TriSelector{"#none", "", std::nullopt}, "v"}));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_message,
            "Browser target not found: Target element not found on page: primary '#none' (diagnostics: Candidate "
            "'#none': 0 matches)");
  EXPECT_EQ(r.error_category, MacroErrorCategory::SelectorError);
  const auto done = capture.find("EXTRACT_TEXT completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("extracted"), "null");

  ScriptedPage text([](const std::string&, const Json&) { return Reply::value(Json("Total: 3")); });
  const auto read = execute(text, step(MacroStepPayload::ExtractText{TriSelector{"#total", "", std::nullopt}, "v"}));
  EXPECT_TRUE(read.success);
  EXPECT_FALSE(read.target_fallback);
  const auto ok = capture.find("Macro step succeeded");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_TRUE(ok[0].field("duration_ms"));
}

TEST(SleepDuration, JitterTable) {
  using S = MacroStepPayload::Sleep;
  const struct {
    S sleep;
    double r;
    std::uint64_t ms;
  } kCases[] = {
      {{1000, 200}, 1e-7, 900}, {{1000, 200}, 0.9999, 1099}, {{0, std::nullopt}, 0.5, 0}, {{0, 100}, 0.3, 0},
      {{0, 100}, 0.99, 49},     {{10, 100}, 0.39, 10},       {{10, 100}, 0.99, 59},      {{10, 0}, 0.5, 10},
  };
  for (const auto& c : kCases) EXPECT_EQ(sleep_duration_ms(c.sleep, c.r), c.ms) << c.sleep.duration_ms << " " << c.r;
}

TEST(StepResultJson, KeysByOutcome) {
  proto::MacroStepResult ok{3, "a", proto::MacroActionType::Click, true, std::nullopt, 7, std::nullopt, 4, "m", 1};
  EXPECT_EQ(core::json::write_text(ok),
            R"({"step_index":3,"action_id":"a","action_type":"Click","success":true,"error_message":null,"duration_ms":7,"step_order":4,"macro_id":"m","execution_attempt":1})");
  proto::MacroStepResult failed = ok;
  failed.success = false;
  failed.error_message = "Command timeout: x";
  failed.error_category = MacroErrorCategory::Timeout;
  EXPECT_EQ(core::json::write_text(failed),
            R"({"step_index":3,"action_id":"a","action_type":"Click","success":false,"error_message":"Command timeout: x","duration_ms":7,"error_category":"TIMEOUT","step_order":4,"macro_id":"m","execution_attempt":1})");
  proto::MacroStepResult single = ok;
  single.step_index = 0;
  single.macro_id.reset();
  EXPECT_EQ(core::json::write_text(single),
            R"({"step_index":0,"action_id":"a","action_type":"Click","success":true,"error_message":null,"duration_ms":7,"step_order":4,"execution_attempt":1})");
  proto::MacroStepResult fell_back = ok;
  fell_back.target_fallback = proto::TargetFallback::RecordedPoint;
  EXPECT_EQ(core::json::write_text(fell_back),
            R"({"step_index":3,"action_id":"a","action_type":"Click","success":true,"error_message":null,"duration_ms":7,"step_order":4,"macro_id":"m","execution_attempt":1,"target_fallback":"recorded_point"})");
}

}  // namespace
}  // namespace brindlecrest::browser::macro
