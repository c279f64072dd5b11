#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/targeting/field_typing.hpp"
#include "browser/targeting/highlight.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/probes.hpp"
#include "browser/targeting/target_resolver.hpp"
#include "browser/targeting/wait_engine.hpp"
#include "browser/targeting/tests/fixture_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using namespace std::chrono_literals;
using cdp::testing::run;
using core::json::Value;
using proto::SemanticAnchor;
using proto::TargetDefinition;
using StatusValue = decltype(proto::TargetValidationStatus::value);

TargetDefinition target(std::string primary, std::optional<std::string> frame = std::nullopt) {
  TargetDefinition t;
  t.primary_selector = std::move(primary);
  t.frame_context = std::move(frame);
  return t;
}

// The id of the innermost element at a point, looking into open shadow roots.
std::string id_at(testing::FixturePage& page, Point p) {
  const Value v = page.eval("(() => { let el = document.elementFromPoint(" + std::to_string(p.x) + ", " +
                            std::to_string(p.y) + "); while (el && el.shadowRoot) { const inner = el.shadowRoot.elementFromPoint(" +
                            std::to_string(p.x) + ", " + std::to_string(p.y) +
                            "); if (!inner || inner === el) break; el = inner; } return el ? (el.id || el.className || el.tagName) : null; })()");
  return v.is_string() ? v.string() : "<none>";
}

TEST(TargetingChromium, LiteralsReadBackAsTheSameText) {
  BC_FIXTURE_PAGE(page);
  const std::string kTexts[] = {
      "plain",  "a\"b\\c'd",  "\t\r\n",  std::string("\0" "1", 2), std::string("x\0", 2), "\x01\x1f\x7f",
      "e\xCC\x81 \xE2\x80\x8D \xE2\x80\xA8", "\xF0\x9F\x98\x80 caf\xC3\xA9", "${x}`", "</script><!--",
  };
  for (const auto& text : kTexts) {
    SCOPED_TRACE(js_string_literal(text));
    EXPECT_EQ(page.eval(js_string_literal(text)), Value(text));
  }
}

TEST(TargetingChromium, EverySelectorTierResolvesToItsElement) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  const struct {
    const char* name;
    TargetDefinition target;
    const char* element;
  } kCases[] = {
      {"stable id", target("#save"), "save"},
      {"test id", target("[data-testid=save-btn]"), "save"},
      {"css", target("div.row > button[aria-label]"), "save"},
      {"xpath", target("//button[@aria-label='Save changes']"), "save"},
      {"xpath prefix", target("xpath://button[@id='save']"), "save"},
      {"xpath positional", target("(//button[@class='dup'])[2]"), "TWIN"},
      {"open shadow root", target("button.in-shadow"), "shadow-btn"},
      {"below the fold", target("#far"), "far"},
      {"late fallback", [] {
         TargetDefinition t = target("#nope");
         t.fallback_xpath = "//a[@aria-label='Close']";
         return t;
       }(), "close"},
      {"semantic anchor", [] {
         TargetDefinition t = target("#renamed");
         t.semantic_anchor = SemanticAnchor{"button", "Save", "", "", std::nullopt, ""};
         return t;
       }(), "save"},
      {"anchor label", [] {
         TargetDefinition t = target("");
         t.semantic_anchor = SemanticAnchor{"", "", "Close", "", std::nullopt, ""};
         return t;
       }(), "close"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto point = run(resolve_target(page.client(), c.target));
    ASSERT_TRUE(point) << point.error().display();
    const std::string at = id_at(page, *point);
    if (std::string(c.element) == "TWIN") {
      EXPECT_EQ(at, "dup");
    } else {
      EXPECT_EQ(at, c.element);
    }
  }
  // The second of two twins is the one the positional XPath means.
  auto second = run(resolve_target(page.client(), target("(//button[@class='dup'])[2]")));
  ASSERT_TRUE(second);
  EXPECT_EQ(page.eval("document.elementFromPoint(" + std::to_string(second->x) + "," + std::to_string(second->y) +
                      ") === document.querySelectorAll('.dup')[1]"),
            Value(true));
  auto viewport = run(resolve_target(page.client(), target("viewport:(0.5, 0.25)")));
  ASSERT_TRUE(viewport);
  const double width = page.eval("window.innerWidth").as_f64().value();
  const double height = page.eval("window.innerHeight").as_f64().value();
  EXPECT_DOUBLE_EQ(viewport->x, width * 0.5);
  EXPECT_DOUBLE_EQ(viewport->y, height * 0.25);
}

TEST(TargetingChromium, RecoveredAnchorCandidateFindsTheElementAgain) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  TargetDefinition t = target("#gone");
  t.semantic_anchor = SemanticAnchor{"span", "say \"hi\" it's", "", "", std::nullopt, ""};
  auto v = run(validate_target(page.client(), t));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->matched_candidate);
  EXPECT_EQ(v->diagnostics.back(), "Recovered match via Semantic Anchor fallback");
  // The candidate is kept and reused (repair, later runs): it must still mean the element.
  const Value again = page.eval(candidate_probe_script(v->matched_candidate->selector, std::nullopt));
  EXPECT_EQ(read_candidate(again).count, 1u) << v->matched_candidate->selector;
  EXPECT_EQ(again.get_string("innerText"), "say \"hi\" it's");
}

TEST(TargetingChromium, ProbeTextsAlwaysComeBackReadable) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  // A reply holding a lone surrogate cannot be read; the probe would wait out the command limit.
  const Value cut = page.eval(candidate_probe_script("#long", std::nullopt));
  EXPECT_EQ(cut.get_string("innerText"), std::string(99, 'x'));
  const Value lone = page.eval(candidate_probe_script("#lone", std::nullopt));
  EXPECT_EQ(lone.get_string("innerText"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lone.get_string("ariaLabel"), "\xEF\xBF\xBD");
  auto text = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementTextContains{target("#lone"), "a"}}, 1000ms));
  EXPECT_TRUE(text) << text.error().display();
}

TEST(TargetingChromium, SimpleXPathsFindWhatDocumentEvaluateFinds) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  const char* kExpressions[] = {
      "//button[@id='save']",        "//button[@class=\"dup\"]",   "//*[@id='svg-link']",
      "//a[@id='svg-link']",          "//a[@aria-label='Close']",     "//button[@id='shadow-btn']",
      "//input[@type='text']",        "//input[@data-kind='mixed']",  "//input[@data-kind='Mixed']",
      "//*[@data-testid=\"save-btn\"]", "//span[@id='quoted']",        "//button[@id=\"nope\"]",
  };
  for (const char* e : kExpressions) {
    SCOPED_TRACE(e);
    const Value truth = page.eval(std::string("(() => { const s = document.evaluate(") + js_string_literal(e) +
                                  ", document, null, 7, null); return [s.snapshotLength, s.snapshotLength ? "
                                  "s.snapshotItem(0).tagName : ''];})()");
    const Value probed = page.eval(candidate_probe_script(e, std::nullopt));
    EXPECT_EQ(read_candidate(probed).count, truth.at(0)->as_u64().value());
    EXPECT_EQ(probed.get_string("tagName").value_or(""), truth.at(1)->as_string().value());
    const Value center = page.eval(center_probe_script(e));
    EXPECT_EQ(center.is_null(), truth.at(0)->as_u64() == 0u);
  }
}

TEST(TargetingChromium, RefusalsAmbiguityAndFrames) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  const struct {
    const char* name;
    TargetDefinition target;
    const char* error;
  } kCases[] = {
      {"hidden", target("#hidden"),
       "Browser target not found: Target element is not interactable: Element matches selector but is hidden "
       "(display:none, visibility:hidden, or zero size)"},
      {"disabled", target("#disabled"),
       "Browser target not found: Target element is not interactable: Element matches selector but is disabled"},
      {"ambiguous", target(".dup"),
       "Browser target not found: Target is ambiguous: found 2 matching elements for '\".dup\"' (Candidate '.dup': "
       "ambiguous (2 matches))"},
      {"closed shadow root", target(".closed"),
       "Browser target not found: Target element not found on page: primary '.closed' (diagnostics: Candidate "
       "'.closed': 0 matches)"},
      {"malformed selector", target("button[[["),
       "Browser target not found: Target element not found on page: primary 'button[[[' (diagnostics: Candidate "
       "'button[[[': 0 matches)"},
      {"cross-origin frame", target("#user", "#xframe"),
       "Browser target not found: Target context mismatch: expected 'Frame context '#xframe' accessible', got 'IFrame "
       "contentDocument restricted due to cross-origin security policy'"},
      {"no such frame", target("#user", "2fa-frame"),
       "Browser target not found: Target context mismatch: expected 'Frame context '2fa-frame'', got 'IFrame not "
       "found in page DOM'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = run(resolve_target(page.client(), c.target));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A frame found by its name: the box is in the frame's own viewport.
  auto in_frame = run(validate_target(page.client(), target("#user", "login")));
  ASSERT_TRUE(in_frame);
  ASSERT_TRUE(std::holds_alternative<proto::TargetValidationStatus::FoundUnique>(in_frame->status.value));
  ASSERT_TRUE(in_frame->bounding_box);
  EXPECT_LT(in_frame->bounding_box->y, 40);
  // Nested open shadow roots are searched by the candidate probe when the outer tree has no match.
  auto nested = run(validate_target(page.client(), target(".nested")));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->match_count, 1u);
  // A frame that went away since the target was recorded.
  page.eval("document.getElementById('login-frame').remove()");
  auto gone = run(resolve_target(page.client(), target("#user", "login")));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().display().find("IFrame not found in page DOM"), std::string::npos);
}

TEST(TargetingChromium, CoveredElementResolvesButItsPointHitsTheCover) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  auto point = run(resolve_target(page.client(), target("#covered")));
  ASSERT_TRUE(point) << point.error().display();
  // Occlusion is not part of the visibility rule: acting on this point reaches the overlay.
  EXPECT_EQ(id_at(page, *point), "overlay");
}

Value keys_of(testing::FixturePage& page, const char* target) {
  return page.eval(std::string("window.__keys.filter(k => k.target === '") + target + "')");
}

TEST(TargetingChromium, TypingSendsTrustedKeysWithTheirCodes) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  proto::VariableScopes scopes;
  scopes.set_variable("who", Value("World"));
  const proto::SelectorConfig name{"#name", std::nullopt, std::nullopt};
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "Hi, {{who}}!", scopes, name, 10, false)));
  EXPECT_EQ(page.eval("document.getElementById('name').value"), Value("Hi, World!"));
  EXPECT_EQ(page.eval("document.activeElement.id"), Value("name"));
  const Value keys = keys_of(page, "name");
  const Value downs = page.eval(
      "window.__keys.filter(k => k.target === 'name' && k.type === 'keydown').map(k => k.key + '/' + k.code).join(' ')");
  EXPECT_EQ(downs, Value("Shift/ShiftLeft H/KeyH i/KeyI ,/Comma  /Space Shift/ShiftLeft W/KeyW o/KeyO r/KeyR l/KeyL "
                         "d/KeyD Shift/ShiftLeft !/Digit1"));
  EXPECT_EQ(page.eval("window.__keys.every(k => k.trusted)"), Value(true));
  EXPECT_EQ(page.eval("window.__clicks.some(c => c.type === 'click' && c.target === 'name' && c.trusted)"), Value(true))
      << page.eval("JSON.stringify({clicks: window.__clicks, keys: window.__keys.slice(0, 4), "
                   "box: document.getElementById('name').getBoundingClientRect()})").string();

  // Clearing, then text outside the key table, into a contenteditable.
  const proto::SelectorConfig editor{"#editor", std::nullopt, std::nullopt};
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "old", scopes, editor, 0, false)));
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "caf\xC3\xA9 \xF0\x9F\x98\x80", scopes, editor, 10, true)));
  EXPECT_EQ(page.eval("document.getElementById('editor').textContent"), Value("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  // A line break typed into a textarea is inserted as text, not pressed as Enter.
  const proto::SelectorConfig notes{"#notes", std::nullopt, std::nullopt};
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "a\nb", scopes, notes, 10, false)));
  EXPECT_EQ(page.eval("document.getElementById('notes').value"), Value("a\nb"));
  EXPECT_EQ(page.eval("window.__keys.some(k => k.target === 'notes' && k.key === 'Enter')"), Value(false));
}

TEST(TargetingChromium, TypingAimsOnceALoadingCoverHasGone) {
  BC_FIXTURE_PAGE(page);
  page.open("/settling.html");
  proto::VariableScopes scopes;
  const proto::SelectorConfig field{"#field", std::nullopt, std::nullopt};
  ASSERT_TRUE(run(type_into_field(1.5, page.client(), "ok", scopes, field, 10, false)));
  EXPECT_EQ(page.eval("document.getElementById('field').value"), Value("ok"));
  // The click reached the field, not the cover it had a moment before.
  EXPECT_EQ(page.eval("window.__clicks.join(' ')"), Value("mousedown:field mouseup:field click:field"));
}

TEST(TargetingChromium, WaitsForDelayedElementsAndStopsOnCancel) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  // #late appears 400 ms after the load; the page was just opened.
  auto appeared = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementVisible{target("#late")}}, 5000ms));
  ASSERT_TRUE(appeared) << appeared.error().display();
  auto text = run(wait_until(page.client(),
                             WaitCondition{WaitCondition::ElementTextEquals{target("//button[@id='late']"), "  Late\n"}},
                             1000ms));
  EXPECT_TRUE(text) << text.error().display();
  auto shadow = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementPresent{target(".in-shadow")}}, 1000ms));
  EXPECT_TRUE(shadow);
  auto disabled = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementEnabled{target("#disabled")}}, 300ms));
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().kind(), BrowserError::Kind::Timeout);
  EXPECT_TRUE(run(wait_for(page.client(), 1000ms)));

  core::async::CancellationToken token;
  std::thread cancel([token] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  auto cancelled = run(wait_until(page.client(), WaitCondition{WaitCondition::ElementVisible{target("#never")}}, 30000ms,
                                  &token));
  cancel.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "Workflow execution failed: Wait cancelled via cancellation token");
}

TEST(TargetingChromium, HighlightFindsByPrimaryFallbackOrAnchor) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  const struct {
    proto::TriSelector selector;
    bool found;
  } kCases[] = {
      {{"#far", "", std::nullopt}, true},
      {{"button[[[", "//button[@id='save']", std::nullopt}, true},
      {{"", "", SemanticAnchor{"", "  Save  ", "", "", std::nullopt, ""}}, true},
      {{"", "", SemanticAnchor{"BUTTON", "", "", "", std::nullopt, ""}}, false},
      {{"", "", std::nullopt}, false},
  };
  for (const auto& c : kCases) {
    auto r = run(highlight_selector(page.client(), c.selector));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.found) << proto::debug_string(c.selector);
    // The far button is scrolled into view.
    if (c.selector.primary_selector == "#far") EXPECT_GT(page.eval("window.scrollY").as_f64().value(), 1000);
  }
  EXPECT_TRUE(run(hide_highlight(page.client())));
}

TEST(TargetingChromium, ClosedTabFailsWithoutTouchingAnything) {
  BC_FIXTURE_PAGE(page);
  page.open("/main.html");
  auto closed = run(cdp::send_command(page.client(), "Page.close", Value::empty_object()));
  (void)closed;
  std::this_thread::sleep_for(300ms);
  auto r = run(resolve_target(page.client(), target("#save")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrowserError::Kind::TargetNotFound);
  EXPECT_NE(r.error().display().find("Evaluation error for '#save'"), std::string::npos) << r.error().display();
  proto::VariableScopes scopes;
  auto typed = run(type_into_field(1.5, page.client(), "x", scopes, std::nullopt, 10, false));
  EXPECT_FALSE(typed);
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
