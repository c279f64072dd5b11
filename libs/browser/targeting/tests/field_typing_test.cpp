/*
 * Checks how type_into_field gets a field focused, cleared and typed into, against a page whose
 * answers are scripted instead of a real browser. A typing test supplies the answers, runs the
 * call to its end and inspects the commands that were sent, usually as the short names trace()
 * gives them. Those lists are compared exactly, so an extra probe, a missing release or a changed
 * order fails a test just as wrong text would.
 */
#include "browser/targeting/field_typing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/tests/run_support.hpp"
#include "core/log/capture.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using cdp::testing::run;
using testing::expression_of;
using testing::Json;
using testing::Reply;
using testing::ScriptedPage;

// Dereferences the parse result unchecked, so the text must be valid JSON.
Json parse(const char* text) { return *core::json::parse(text); }

// The center of this box is 90 + 20 / 2 = 100 and 190 + 20 / 2 = 200, the same point that
// field_page gives for the center script.
constexpr const char* kUnique =
    R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"bbox":{"x":90,"y":190,"width":20,"height":20}})";

// Names each command: "focus:false", "focus:true", "probe", "center", "visibility" (asked beside a
// mouse move), a mouse or key event type with its key, or "insert".
std::vector<std::string> trace(const ScriptedPage& page) {
  std::vector<std::string> out;
  for (const auto& s : page.sent()) {
    if (s.method == "Runtime.evaluate") {
      const std::string e = expression_of(s.params);
      // Scripts are told apart by fragments of their source. If a page script renames one of these
      // constants, its command falls through to "probe" and the expected lists stop matching.
      if (e.find("const focus = true") != std::string::npos) out.push_back("focus:true");
      else if (e.find("const focus = false") != std::string::npos) out.push_back("focus:false");
      else if (e.find("const cand =") != std::string::npos) out.push_back("center");
      else if (e == "document.visibilityState") out.push_back("visibility");
      else out.push_back("probe");
    } else if (s.method == "Input.dispatchMouseEvent") {
      out.push_back(std::string(*s.params.get_string("type")));
    } else if (s.method == "Input.dispatchKeyEvent") {
      out.push_back(std::string(*s.params.get_string("type")) + ":" + std::string(*s.params.get_string("key")));
    } else {
      // A method not foreseen here appears under its full name, so an unexpected command shows up
      // plainly in a failed comparison.
      out.push_back(s.method == "Input.insertText" ? "insert" : s.method);
    }
  }
  return out;
}

// A page whose focus script answers `focus_state` and whose probes find one element.
ScriptedPage::Answer field_page(const char* focus_state, const char* probe = kUnique) {
  // The lambda copies the pointers, not the text, so both arguments must outlive the page; string
  // literals do.
  return [=](const std::string& method, const Json& params) {
    // Mouse, key and insert commands get a default reply, which the code under test takes as
    // success.
    if (method != "Runtime.evaluate") return Reply{};
    const std::string e = expression_of(params);
    // Both focus scripts get this same answer. A field reported as unfocused is thus still
    // unfocused after the second one, and typing is expected to go ahead anyway.
    if (e.find("const focus =") != std::string::npos) return Reply::value(parse(focus_state));
    if (e.find("const cand =") != std::string::npos) return Reply::value(parse(R"({"x":100,"y":200})"));
    // Everything else lands here, the visibility question included, which is answered with the
    // probe's object.
    return Reply::value(parse(probe));
  };
}

// Only a JSON true counts: found as 1 reads as Missing, and focused as "yes" reads as Unfocused.
// found is judged first, so focused:true cannot make up for found:false.
TEST(FocusState, ReadsOnlyBooleans) {
  const std::pair<const char*, FocusState> kCases[] = {
      {"null", FocusState::Missing},
      {"true", FocusState::Missing},
      {R"({"found":1,"focused":true})", FocusState::Missing},
      {R"({"found":false,"focused":true})", FocusState::Missing},
      {R"({"found":true})", FocusState::Unfocused},
      {R"({"found":true,"focused":"yes"})", FocusState::Unfocused},
      {R"({"found":true,"focused":true})", FocusState::Focused},
  };
  for (const auto& [answer, state] : kCases) EXPECT_EQ(read_focus_state(parse(answer)), state) << answer;
}

TEST(TypeIntoField, FocusStepByWhatThePageSays) {
  const proto::SelectorConfig field{"#email", std::nullopt, std::nullopt};
  // Each row pairs what the focus script says with what the resolver's probe finds, and lists the
  // exact commands that should follow. The second focus script appears only where the first one
  // found the field without focus.
  const struct {
    const char* name;
    const char* focus;
    const char* probe;
    std::vector<std::string> trace;
    const char* error;  // the failure's start; null: typed
  } kCases[] = {
      {"focused already", R"({"found":true,"focused":true})", kUnique, {"focus:false", "insert"}, nullptr},
      // Not seen by the plain lookup (inside a shadow root, say) but found by the resolver: clicked.
      {"found only by the resolver", R"({"found":false,"focused":false})", kUnique,
       {"focus:false", "probe", "center", "mouseMoved", "visibility", "mousePressed", "mouseReleased", "insert"},
       nullptr},
      // Nowhere: the step fails with the resolver's words and nothing is typed.
      {"missing", R"({"found":false,"focused":false})", R"({"found":false,"count":0})", {"focus:false", "probe"},
       "Browser target not found: Target element not found on page: primary '#email' (diagnostics: Candidate "
       "'#email': 0 matches)"},
      {"unfocused", R"({"found":true,"focused":false})", kUnique,
       {"focus:false", "probe", "center", "mouseMoved", "visibility", "mousePressed", "mouseReleased", "focus:true",
        "insert"},
       nullptr},
      {"not locatable", R"({"found":true,"focused":false})",
       R"({"found":true,"count":2,"isVisible":true,"isEnabled":true})", {"focus:false", "probe", "focus:true", "insert"},
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the call, since the log checks below read the events it collected.
    core::log::ScopedCapture capture(core::log::Level::kDebug, std::string(kFieldLogTarget));
    ScriptedPage page(field_page(c.focus, c.probe));
    proto::VariableScopes scopes;
    // The delay of 0 makes the text go out as one insert, which is why the expected lists end in
    // "insert" and not in key events.
    auto r = run(type_into_field(1.5, page.client(), "secret", scopes, field, 0, false));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), BrowserError::Kind::TargetNotFound);
      EXPECT_EQ(r.error().display(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, std::nullopt) << "found by the selector itself";
    }
    EXPECT_EQ(trace(page), c.trace);
    // Two matches make the resolver fail, but the focus script did find the field, so the failure
    // is logged once and typing continues. In the missing case the resolver fails as well, yet the
    // failure is returned as the error and this entry must not appear.
    const bool locate_failed = std::string(c.name) == "not locatable";
    EXPECT_EQ(capture.find("Could not locate the field to type into on screen").size(), locate_failed ? 1u : 0u);
    for (const auto& e : capture.events()) {
      for (const auto& [key, value] : e.fields) {
        // The typed text may be a password, so it must not turn up in any string field of the
        // captured events. Fields of other types are passed over.
        if (const auto* text = std::get_if<std::string>(&value)) EXPECT_EQ(text->find("secret"), std::string::npos);
      }
    }
  }
}

TEST(TypeIntoField, ClickIsAtOneJitteredPointNearTheField) {
  ScriptedPage page(field_page(R"({"found":true,"focused":false})"));
  proto::VariableScopes scopes;
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "x", scopes, proto::SelectorConfig{"#f", {}, {}}, 0, false)));
  const auto mouse = page.params_of("Input.dispatchMouseEvent");
  // One move, one press and one release, in that order; the indexes below rely on it.
  ASSERT_EQ(mouse.size(), 3u);
  const double x = *mouse[0].get_f64("x");
  const double y = *mouse[0].get_f64("y");
  // The center script answered 100, 200, so x may lie from 85 to 115 and y from 185 to 215.
  EXPECT_NEAR(x, 100, 15);
  EXPECT_NEAR(y, 200, 15);
  // Compared exactly with the first event: an offset drawn anew for each event would pass the
  // range check above but fail here.
  for (const auto& m : mouse) {
    EXPECT_EQ(m.get_f64("x"), x);
    EXPECT_EQ(m.get_f64("y"), y);
  }
  EXPECT_FALSE(mouse[0].contains("button"));
  EXPECT_EQ(mouse[1].get_string("button"), "left");
  EXPECT_EQ(mouse[1].get_u64("clickCount"), 1u);
  EXPECT_EQ(mouse[2].get_string("type"), "mouseReleased");
}

TEST(TypeIntoField, ClearingDelaysAndVariables) {
  // Shared by the blocks below, though only the first one's text uses the variable.
  proto::VariableScopes scopes;
  scopes.set_variable("name", Json("Ada"));
  {
    ScriptedPage page;
    // Without a field there is no focus script and no probe, so the list starts with the clearing
    // keys. Control is held down around "a" to select everything, Backspace deletes it, and only
    // then is the text inserted.
    ASSERT_TRUE(run(type_into_field(1.5, page.client(), "{{ name }}!", scopes, std::nullopt, 0, true)));
    EXPECT_EQ(trace(page), (std::vector<std::string>{"rawKeyDown:Control", "rawKeyDown:a", "keyUp:a", "keyUp:Control",
                                                      "rawKeyDown:Backspace", "keyUp:Backspace", "insert"}));
    EXPECT_EQ(page.params_of("Input.insertText").at(0).get_string("text"), "Ada!");
  }
  {
    ScriptedPage page;  // an empty text with no delay is still one insert
    ASSERT_TRUE(run(type_into_field(1.5, page.client(), "", scopes, std::nullopt, 0, false)));
    EXPECT_EQ(trace(page), (std::vector<std::string>{"insert"}));
  }
  {
    ScriptedPage page;  // a delay types key by key
    ASSERT_TRUE(run(type_into_field(1.5, page.client(), "ab", scopes, std::nullopt, 5, false, Pace::kImmediate)));
    EXPECT_EQ(trace(page), (std::vector<std::string>{"keyDown:a", "keyUp:a", "keyDown:b", "keyUp:b"}));
  }
  {
    // Refuses every key event for Control, so clearing fails on its first command. The list must
    // end there: no release is sent, and nothing is typed into a field that still holds its old
    // text.
    ScriptedPage page([](const std::string& method, const Json& p) {
      return method == "Input.dispatchKeyEvent" && p.get_string("key") == "Control" ? Reply::failure("no")
                                                                                       : Reply{};
    });
    auto r = run(type_into_field(1.5, page.client(), "x", scopes, std::nullopt, std::nullopt, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(trace(page), (std::vector<std::string>{"rawKeyDown:Control"}));
  }
  {
    ScriptedPage page;  // a text refused by typing leaves the field alone: no focus, no clearing
    auto r = run(type_into_field(1.5, page.client(), std::string(kMaxTypedCharacters + 1, 'x'), scopes,
                                 proto::SelectorConfig{"#f", {}, {}}, std::nullopt, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrowserError::Kind::InvalidInput);
    EXPECT_TRUE(page.sent().empty());
  }
}

TEST(TypeIntoField, FailedPressSendsNoReleaseAndStillFocuses) {
  // Wraps the ordinary field page and changes only the answer to the press, so the steps before
  // and after it run as they do for an unfocused field.
  ScriptedPage page([inner = field_page(R"({"found":true,"focused":false})")](const std::string& method, const Json& p) {
    if (method == "Input.dispatchMouseEvent" && p.get_string("type") == "mousePressed") return Reply::failure("x");
    return inner(method, p);
  });
  core::log::ScopedCapture capture(core::log::Level::kDebug, std::string(kFieldLogTarget));
  proto::VariableScopes scopes;
  // The failed click is not an error of the call: the second focus script is still tried and the
  // text is still inserted.
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "z", scopes, proto::SelectorConfig{"#f", {}, {}}, 0, false)));
  EXPECT_EQ(trace(page), (std::vector<std::string>{"focus:false", "probe", "center", "mouseMoved", "visibility",
                                                    "mousePressed", "focus:true", "insert"}));
  const auto failed = capture.find("Click on the field to type into failed");
  ASSERT_EQ(failed.size(), 1u);
  // The scripted failure supplies just the "x"; the rest is how the error displays itself.
  EXPECT_EQ(failed[0].field("error"), "CDP error (code -32000): x");
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
