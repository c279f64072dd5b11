/*
 * Checks the audit of recorded macros, the address helpers and the normalization of raw
 * recordings, mostly by tables of short action lists and what they must give. Small builders make
 * the actions; raised reduces a report to its messages and shape reduces a sequence to one string
 * for each action, so a failing case prints in readable form. What shape hides, such as merged
 * text, descriptions, timeouts and ids, is checked field by field in the last test.
 */
#include "browser/macro/macro_quality.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "browser/macro/tests/macro_builders.hpp"

namespace brindlecrest::browser::macro {
namespace {

using proto::DiagnosticCategory;
using proto::DiagnosticSeverity;
using proto::MacroAction;
using proto::MacroSequence;
using proto::SemanticAnchor;
using proto::TriSelector;

using testing::action;
using testing::of;
using testing::targeted;

MacroAction sleep(std::uint32_t min, std::uint32_t max) {
  MacroAction a = action(7);
  a.sleep_min_ms = min;
  a.sleep_max_ms = max;
  return a;
}
// A variable makes up for a missing address: a blank url with one set raises no message in the
// audit.
MacroAction navigate(std::string url, std::string variable = "") {
  MacroAction a = action(0);
  a.navigate_url = std::move(url);
  a.variable_name = std::move(variable);
  return a;
}
SemanticAnchor anchor(std::string text, std::string aria = "", std::optional<proto::NormalizedPoint> at = std::nullopt) {
  return SemanticAnchor{"", std::move(text), std::move(aria), "", at, ""};
}

// "R<n>"-style names of the diagnostics raised, by their message's shape.
std::vector<std::string> raised(const proto::MacroHealthReport& r) {
  std::vector<std::string> out;
  for (const auto& d : r.diagnostics) out.push_back(d.message);
  return out;
}

// Each case audits a single action and lists every message expected, so an additional one fails it
// as well. Scroll (code 6) passes with no target or an empty one; a click without a target and a
// code 3 action with an empty one do not. A delay is reported by the larger of its two numbers:
// 1500 and 0 give 1500, 100 and 2000 give 2000, and only the second is called brittle. Blank
// strings count as empty for selectors and addresses.
TEST(AuditSequence, RulesPerAction) {
  const struct {
    const char* name;
    MacroAction action;
    std::vector<std::string> messages;
  } kCases[] = {
      {"click without target", action(1), {"Step 1: Action requires a target element but none was provided"}},
      {"scroll without target", action(6), {}},
      {"coordinate only", targeted(1, "viewport:(0.5,0.5)"),
       {"Step 1: Target relies exclusively on viewport coordinates without DOM selector fallback"}},
      {"anchor position only", targeted(3, " ", " ", anchor(" ", " ", proto::NormalizedPoint{0.1f, 0.2f})),
       {"Step 1: Target relies exclusively on viewport coordinates without DOM selector fallback"}},
      {"empty target", targeted(3, " ", " ", anchor(" ")), {"Step 1: Target element definition is empty"}},
      {"empty target on scroll", targeted(6, " ", " ", anchor(" ")), {}},
      {"single selector", targeted(1, "#login"),
       {"Step 1: Target has only a single selector without fallback XPath or semantic anchor"}},
      {"absolute fallback", targeted(1, "#a", "/html/body/div[2]/a"),
       {"Step 1: Fragile absolute DOM XPath detected: '/html/body/div[2]/a'"}},
      {"relative fallback", targeted(1, "#a", "//button[text()='Save']"), {}},
      {"ember id", targeted(1, "#ember123"),
       {"Step 1: Primary selector '#ember123' appears to contain dynamic or ephemeral ID tokens"}},
      {"react id", targeted(1, "[id=':r1a:']", "//x"),
       {"Step 1: Primary selector '[id=':r1a:']' appears to contain dynamic or ephemeral ID tokens"}},
      {"short sleep", sleep(1500, 0), {"Step 1: Fixed delay of 1500ms"}},
      {"long sleep", sleep(100, 2000), {"Step 1: Fixed delay of 2000ms is brittle and slows execution down"}},
      {"zero sleep", sleep(0, 0), {}},
      {"navigate with variable", navigate(" ", "{{start_url}}"), {}},
      {"navigate blank", navigate(" ", "\t"), {"Step 1: Navigate action has empty URL"}},
      {"unknown code as navigate", action(12), {"Step 1: Navigate action has empty URL"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised(audit_sequence(of({c.action}))), c.messages);
  }
}

TEST(AuditSequence, ScoresCountersAndRepeats) {
  const auto empty = audit_sequence(of({}));
  EXPECT_EQ(empty.score, 100u);
  EXPECT_EQ(empty.total_actions, 0u);
  EXPECT_TRUE(empty.diagnostics.empty());

  // 20 (R1) + 15 (R2) + 5 (R6), less 3 for each of two element waits.
  const auto mixed = audit_sequence(of({action(1, "c"), targeted(1, "coord:(1,2)"), targeted(2, "#x"),
                                        targeted(8, "#w", "//w"), targeted(8, "#w", "//w")}));
  // 100 less 40 points, plus 6 given back for the waits, is 66.
  EXPECT_EQ(mixed.score, 66u);
  EXPECT_EQ(mixed.semantic_waits_count, 2u);
  EXPECT_EQ(mixed.total_actions, 5u);
  ASSERT_EQ(mixed.diagnostics.size(), 3u);
  EXPECT_EQ(mixed.diagnostics[0].action_id, "c");
  EXPECT_EQ(mixed.diagnostics[0].severity, DiagnosticSeverity::Error);
  EXPECT_EQ(mixed.diagnostics[0].category, DiagnosticCategory::MissingTarget);
  EXPECT_EQ(mixed.diagnostics[0].suggestion, "Specify a TargetDefinition with primary selector or semantic anchor.");
  // The index counts from 0, so the third action is 2 here but Step 3 in its message.
  EXPECT_EQ(mixed.diagnostics[2].action_index, 2u);

  // The 6 points that two waits give back make up for the fixed delay, and the score stays at 100
  // and not above it.
  EXPECT_EQ(audit_sequence(of({sleep(1500, 0), targeted(8, "#w", "//w"), targeted(8, "#w", "//w")})).score, 100u);
  // Seven clicks without a target at 20 points each would take the score below zero; it must stop
  // at 0.
  std::vector<MacroAction> bad(7, action(1));
  EXPECT_EQ(audit_sequence(of(bad)).score, 0u);  // 140 points

  // Each click is compared with the one just before it, so three equal clicks give two messages,
  // the second naming Step 2 and not Step 1.
  const auto repeats = audit_sequence(of({targeted(1, "#b", "//b"), targeted(1, "#b", "//b"), targeted(1, "#b", "//b")}));
  EXPECT_EQ(raised(repeats), (std::vector<std::string>{"Step 2: Consecutive click on identical target to Step 1",
                                                       "Step 3: Consecutive click on identical target to Step 2"}));
  // One action can count twice: its dynamic id and its absolute path give 2. A sleep of 0 is
  // counted as well, though it raises no message.
  const auto fragile = audit_sequence(of({targeted(1, "#ember1", "/html/body/a"), sleep(0, 0), sleep(5, 5)}));
  EXPECT_EQ(fragile.fragile_selectors_count, 2u);
  EXPECT_EQ(fragile.fixed_sleeps_count, 2u);
}

TEST(LooksLikeUrl, AddressesAndNot) {
  // Blanks at the ends do no harm to a full address, but a blank inside or a leading slash rules
  // the text out; localhost passes without a dot.
  const std::pair<const char*, bool> kCases[] = {
      {"", false},           {"   ", false},          {"about:blank", true},     {"localhost", true},
      {"localhost/admin", true}, {"localhost:3000", false}, {"a b.com", false},   {"2.5", true},
      {"/path/x.y", false},  {"example.com/x", true}, {" https://x ", true},     {"HTTP://x", false},
  };
  for (const auto& [text, url] : kCases) EXPECT_EQ(looks_like_url(text), url) << text;
  EXPECT_EQ(normalize_url("HTTP://x.com"), "https://HTTP://x.com");
  EXPECT_EQ(normalize_url(" chrome://settings "), "chrome://settings");
  EXPECT_EQ(normalize_url("about:blank"), "about:blank");
  EXPECT_EQ(normalize_url(" example.com "), "https://example.com");
  // An upper-case selector or an anchor label is enough to know the address bar; "url" and "bar"
  // spread over two selectors are not.
  EXPECT_TRUE(is_browser_chrome_target(TriSelector{"#URLBAR", "", std::nullopt}));
  EXPECT_TRUE(is_browser_chrome_target(TriSelector{"", "", SemanticAnchor{"", "", "Search or enter address", "", {}, ""}}));
  EXPECT_FALSE(is_browser_chrome_target(TriSelector{"#url", "//bar", std::nullopt}));
  EXPECT_FALSE(is_browser_chrome_target(std::nullopt));
}

// Each output action as "<code>:<primary or url or text>".
std::vector<std::string> shape(const MacroSequence& s) {
  std::vector<std::string> out;
  for (const auto& a : s.actions) {
    // The primary selector wins over the address, and the address over the text. A result of code
    // 0 with an address therefore also proves that the action has no target left.
    std::string what = a.target_element ? a.target_element->primary_selector : !a.navigate_url.empty() ? a.navigate_url : a.text_value;
    out.push_back(std::to_string(a.action_type) + ":" + what);
  }
  return out;
}

MacroAction typed(std::string text, std::optional<TriSelector> target = std::nullopt, std::string id = "") {
  MacroAction a = action(4, std::move(id));
  a.text_value = std::move(text);
  a.target_element = std::move(target);
  return a;
}
MacroAction key(std::string name) {
  MacroAction a = action(5);
  a.key_name = std::move(name);
  return a;
}

// Each case gives raw actions and the shapes left after rewriting. A typed address becomes a
// navigation when Enter follows or when it was typed into the address bar; without either it stays
// typing. A recorded navigation after it takes its place. A 1500 ms sleep before a targeted click
// turns into a wait for that element, one of 800 ms is dropped, and before a click without a
// target the sleep stays. Equal clicks pair up from the left, so three become a double click and a
// single one.
TEST(NormalizeSequence, RewritesRawRecordings) {
  const TriSelector bar{"#URLBAR", "", std::nullopt};
  const TriSelector field{"#f", "", std::nullopt};
  MacroAction click_bar = targeted(1, "#URLBAR");
  const struct {
    const char* name;
    std::vector<MacroAction> in;
    std::vector<std::string> out;
  } kCases[] = {
      {"typed address, Enter, recorded navigation",
       {typed(" example.com/path ", std::nullopt, "t1"), key("Enter"), navigate("https://example.com/final")},
       {"0:https://example.com/final"}},
      {"typed address and Enter", {typed(" example.com/path "), key("ENTER")}, {"0:https://example.com/path"}},
      {"address bar click, typing, empty key, then a real click",
       {click_bar, typed("news.site", bar), key(""), targeted(1, "#real", "//r")},
       {"0:https://news.site", "1:#real"}},
      {"address bar without Enter", {click_bar, typed("news.site", bar), targeted(1, "#real", "//r")},
       {"0:https://news.site", "1:#real"}},
      {"typed address then a real click", {typed("example.com"), targeted(1, "#real", "//r")},
       {"4:example.com", "1:#real"}},
      {"sleep before a click becomes a wait", {sleep(1500, 0), targeted(1, "#b", "//b")}, {"8:#b", "1:#b"}},
      {"short sleep before a click goes", {sleep(800, 0), targeted(1, "#b", "//b")}, {"1:#b"}},
      {"sleep before an untargeted click stays", {sleep(800, 0), action(1)}, {"7:", "1:"}},
      {"zero sleep goes", {sleep(0, 0), action(6)}, {"6:"}},
      {"sleep at the end stays", {action(6), sleep(3000, 0)}, {"6:", "7:"}},
      {"two clicks", {targeted(1, "#b"), targeted(1, "#b")}, {"2:#b"}},
      {"three clicks", {targeted(1, "#b"), targeted(1, "#b"), targeted(1, "#b")}, {"2:#b", "1:#b"}},
      {"clicks without selectors", {targeted(1, ""), targeted(1, "")}, {"1:", "1:"}},
      {"split typing", {typed("a", field), typed("b", field), typed("c", field)}, {"4:#f"}},
      {"navigate fields agree", {[] {
         MacroAction a = action(12);
         a.text_value = "https://x";
         return a;
       }()}, {"12:https://x"}},
      {"absolute primary swaps with a relative fallback", {targeted(3, "/html/body/div/input", "//form//input")},
       {"3://form//input"}},
      {"two absolute paths stay", {targeted(3, "/html/body/div/input", "/html/body/input")}, {"3:/html/body/div/input"}},
      {"swapped clicks are compared as written", {targeted(1, "/html/body/a", "//a"), targeted(1, "/html/body/a", "//a")},
       {"1://a", "1://a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const MacroSequence out = normalize_sequence(of(c.in));
    EXPECT_EQ(shape(out), c.out);
    // The order is numbered from 1 without gaps, whatever was dropped or merged.
    for (std::size_t i = 0; i < out.actions.size(); ++i) EXPECT_EQ(out.actions[i].order, i + 1);
  }
}

TEST(NormalizeSequence, MergedAndCreatedActions) {
  const TriSelector field{"#f", "", std::nullopt};
  // Three neighbouring entries into one field join in order, and the description is made from the
  // joined text.
  auto merged = normalize_sequence(of({typed("a", field), typed("b", field), typed("c", field)}));
  EXPECT_EQ(merged.actions[0].text_value, "abc");
  EXPECT_EQ(merged.actions[0].description, "Type \"abc\"");
  auto dbl = normalize_sequence(of({targeted(1, "#b"), targeted(1, "#b")}));
  EXPECT_EQ(dbl.actions[0].description, "Double click on target: #b");
  MacroAction next = targeted(1, "#b", "//b");
  next.description = "Click save";
  // The sleep's 7000 ms becomes the wait's timeout, and the click that follows lends its target
  // and description.
  auto wait = normalize_sequence(of({sleep(7000, 0), next}));
  EXPECT_EQ(wait.actions[0].timeout_ms, 7000u);
  EXPECT_EQ(wait.actions[0].description, "Wait for element before Click save");
  EXPECT_EQ(wait.actions[0].target_element, next.target_element);
  // The new navigation keeps the id of the typed action and carries the address in text_value too;
  // the lower-case key name counts as Enter.
  auto nav = normalize_sequence(of({typed("example.com", std::nullopt, "t1"), key("enter")}));
  const MacroAction& n = nav.actions[0];
  EXPECT_EQ(n.id, "t1");
  EXPECT_EQ(n.description, "Navigate to https://example.com");
  EXPECT_EQ(n.text_value, "https://example.com");
  EXPECT_EQ(n.timeout_ms, 10000u);
  // Even without actions, the id, name, profile and creation time must come through, while the
  // update time is set anew.
  MacroSequence in = of({});
  in.name = "n";
  in.profile_id = "p";
  in.created_at = 5;
  // Taken in whole seconds before the call, so an update within the same second still passes the
  // comparison.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto out = normalize_sequence(in);
  EXPECT_EQ(out.id, "seq");
  EXPECT_EQ(out.name, "n");
  EXPECT_EQ(out.profile_id, "p");
  EXPECT_EQ(out.created_at, 5);
  EXPECT_GE(out.updated_at, before);
}

}  // namespace
}  // namespace brindlecrest::browser::macro
