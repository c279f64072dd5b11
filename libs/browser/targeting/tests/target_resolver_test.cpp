/*
 * Checks validate_target and resolve_target against a scripted page. Validation probes the
 * target's selectors one after another, notes why each was passed over and turns to the semantic
 * anchor when none is accepted; resolution turns the outcome into a click point or an error text.
 * The page tells the probes apart by the constants their scripts declare, so the tests depend on
 * those names. After a call the tests compare the result and, where order matters, the probes read
 * back from the page's log.
 */
#include "browser/targeting/target_resolver.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "browser/cdp/tests/run_support.hpp"
#include "core/log/capture.hpp"
#include "browser/targeting/tests/scripted_page.hpp"

namespace brindlecrest::browser::targeting {
namespace {

using cdp::testing::run;
using proto::SelectorCandidate;
using proto::SelectorType;
using proto::TargetDefinition;
using proto::TargetValidationStatus;
using testing::expression_of;
using testing::Json;
using testing::Reply;
using testing::ScriptedPage;
using StatusValue = decltype(TargetValidationStatus::value);

// The text must be valid JSON, since the parse result is dereferenced directly.
Json parse(const std::string& text) { return *core::json::parse(text); }

// The text of `const <name> = "...";` in a probe (the tests' selectors escape only quotes and
// backslashes).
std::string bound(const std::string& script, const std::string& name) {
  const std::string head = "const " + name + " = \"";
  const auto at = script.find(head);
  // The marker is no selector listed by a test, so a script without the constant is answered like
  // an unknown selector.
  if (at == std::string::npos) return "<none>";
  std::string out;
  // Stops at the first unescaped quote. A backslash is skipped and the character after it kept, so
  // a\"b in the script reads back as a"b.
  for (auto i = at + head.size(); i < script.size() && script[i] != '"'; ++i) {
    if (script[i] == '\\') ++i;
    out += script[i];
  }
  return out;
}

constexpr const char* kNone = R"({"count":0,"isVisible":false,"isEnabled":false})";
// x and y are the center of the box: 10 + 10 / 2 = 15 and 20 + 10 / 2 = 25.
constexpr const char* kHit =
    R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"x":15,"y":25,"width":10,"height":10,"bbox":{"x":10,"y":20,"width":10,"height":10}})";
// Hidden but enabled here, visible but disabled in the next one, so each is refused on a single
// ground.
constexpr const char* kHidden = R"({"found":true,"count":1,"isVisible":false,"isEnabled":true,"bbox":{"x":0,"y":0,"width":0,"height":0}})";
constexpr const char* kDisabled = R"({"found":true,"count":1,"isVisible":true,"isEnabled":false,"bbox":{"x":0,"y":0,"width":5,"height":5}})";
// Visible and enabled, so the count is the only reason to pass such a candidate over.
std::string many(int n) {
  return R"({"found":true,"count":)" + std::to_string(n) + R"(,"isVisible":true,"isEnabled":true,"bbox":{"x":0,"y":0,"width":5,"height":5}})";
}

// A page that answers each candidate probe from `candidates` (by selector, kNone when unlisted),
// the anchor probe with `anchor` and the center probe with `center`.
struct Answers {
  std::map<std::string, std::string> candidates;
  std::string anchor = R"({"found":false,"count":0})";
  // With no center from the page, resolution falls back on the box, so tests that do not care
  // about the center can leave this alone.
  std::string center = "null";
};

// The answers are captured by value, so the returned function can outlive the argument. Center and
// anchor probes are recognized first, and whatever remains is treated as a candidate probe.
// Commands other than an evaluation succeed with an empty result.
ScriptedPage::Answer answering(Answers a) {
  return [a](const std::string& method, const Json& params) {
    if (method != "Runtime.evaluate") return Reply{};
    const std::string script = expression_of(params);
    if (script.find("const cand = ") != std::string::npos) return Reply::value(parse(a.center));
    if (script.find("const relU = ") != std::string::npos) return Reply::value(parse(a.anchor));
    auto it = a.candidates.find(bound(script, "selector"));
    return Reply::value(parse(it == a.candidates.end() ? kNone : it->second));
  };
}

// Lists the evaluations in the order they were sent, using the same marks as answering(). The
// angle brackets keep center and anchor entries from being mistaken for selectors.
std::vector<std::string> probed(const ScriptedPage& page) {
  std::vector<std::string> out;
  for (const auto& p : page.params_of("Runtime.evaluate")) {
    const std::string s = expression_of(p);
    if (s.find("const cand = ") != std::string::npos) out.push_back("<center:" + bound(s, "cand") + ">");
    else if (s.find("const relU = ") != std::string::npos) out.push_back("<anchor>");
    else out.push_back(bound(s, "selector"));
  }
  return out;
}

// Leaves the frame context and the semantic anchor unset, so a test that wants them sets them on
// the result.
TargetDefinition target(std::string primary, std::vector<SelectorCandidate> candidates = {},
                        std::optional<std::string> fallback = std::nullopt) {
  TargetDefinition t;
  t.primary_selector = std::move(primary);
  t.candidates = std::move(candidates);
  t.fallback_xpath = std::move(fallback);
  return t;
}

TEST(ValidateTarget, ProbeListOrderAndDuplicates) {
  const SelectorCandidate first{".first", SelectorType::Css, 0.9f};
  const SelectorCandidate stored_primary{"#p", SelectorType::TestId, 0.3f};
  ScriptedPage page(answering({{{"#p", kHit}}}));
  // A primary that is already among the candidates keeps its place there, so ".first" is probed
  // before it. Had it been inserted anew, "#p" would have come first and ended the search at once.
  auto r = run(validate_target(page.client(), target("#p", {first, stored_primary}, "#p")));
  ASSERT_TRUE(r);
  EXPECT_EQ(probed(page), (std::vector<std::string>{".first", "#p"}));
  EXPECT_EQ(r->matched_candidate, stored_primary);  // keeps its own confidence and type
  EXPECT_EQ(r->diagnostics, (std::vector<std::string>{"Candidate '.first': 0 matches"}));

  ScriptedPage dup(answering({}));
  const SelectorCandidate twice{".x", SelectorType::Css, 0.5f};
  // Repeated entries of the stored list are not merged: both are probed and both leave a
  // diagnostic. The empty primary and fallback add no probe of their own.
  auto d = run(validate_target(dup.client(), target("", {twice, twice}, "")));
  ASSERT_TRUE(d);
  EXPECT_EQ(probed(dup), (std::vector<std::string>{".x", ".x"}));
  EXPECT_EQ(d->diagnostics, (std::vector<std::string>{"Candidate '.x': 0 matches", "Candidate '.x': 0 matches"}));
  EXPECT_EQ(d->status.value, StatusValue(TargetValidationStatus::NotFound{}));

  ScriptedPage tail(answering({}));
  // With an empty candidate list the probes are the primary and then the fallback XPath.
  ASSERT_TRUE(run(validate_target(tail.client(), target("#a", {}, "//b"))));
  EXPECT_EQ(probed(tail), (std::vector<std::string>{"#a", "//b"}));
}

TEST(ValidateTarget, ClassifiesAnInsertedPrimary) {
  // The rows pin which rule wins when several could apply. "#data-x" is an id despite its "data-"
  // and "//div[@data-id]" is an XPath despite its attribute, while "button[data-x]" counts as a
  // test id. The coordinate prefix is case-sensitive, so "Viewport:" falls through to CSS, as does
  // the unknown prefix "point:".
  const std::pair<const char*, SelectorType> kCases[] = {
      {"#data-x", SelectorType::StableId},         {"[data-testid=ok]", SelectorType::TestId},
      {"button[data-x]", SelectorType::TestId},    {"xpath://a", SelectorType::XPath},
      {"./span", SelectorType::XPath},             {"(//a)[2]", SelectorType::XPath},
      {"//div[@data-id]", SelectorType::XPath},    {"coord:(1,2)", SelectorType::Coordinate},
      {"viewport:(0.1,0.2)", SelectorType::Coordinate}, {"Viewport:(0.5,0.5)", SelectorType::Css},
      {"point:(0.5,0.5)", SelectorType::Css},      {".btn", SelectorType::Css},
  };
  for (const auto& [selector, type] : kCases) {
    SCOPED_TRACE(selector);
    // The page finds exactly this selector, so the matched candidate is the entry that validation
    // made for the primary.
    ScriptedPage page(answering({{{selector, kHit}}}));
    auto r = run(validate_target(page.client(), target(selector)));
    ASSERT_TRUE(r && r->matched_candidate);
    EXPECT_EQ(r->matched_candidate->selector_type, type);
    // An inserted primary gets the same confidence whatever its type.
    EXPECT_FLOAT_EQ(r->matched_candidate->confidence, 0.85f);
  }
}

TEST(ValidateTarget, JudgesCandidatesInOrder) {
  const SelectorCandidate a{".a", SelectorType::Css, 0.9f};
  const SelectorCandidate b{".b", SelectorType::Css, 0.8f};
  const SelectorCandidate c{".c", SelectorType::Css, 0.7f};
  using S = TargetValidationStatus;
  // A candidate that is ambiguous or refused does not end the search, so a later unique and usable
  // one still wins. When none is accepted, the first ambiguous candidate decides (3 matches, not
  // the later 2) and is reported as the match. Without any ambiguity the last refusal gives the
  // reason, and no candidate is reported as matched.
  const struct {
    const char* name;
    std::map<std::string, std::string> answers;
    StatusValue status;
    std::optional<SelectorCandidate> matched;
    std::uint64_t count;
    std::vector<std::string> diagnostics;
  } kCases[] = {
      {"third accepted",
       {{".a", many(2)}, {".b", kHidden}, {".c", kHit}},
       S::FoundUnique{proto::BoundingBox{10, 20, 10, 10}, true},
       c,
       1,
       {"Candidate '.a': ambiguous (2 matches)",
        "Candidate '.b': Element matches selector but is hidden (display:none, visibility:hidden, or zero size)"}},
      {"first ambiguity wins",
       {{".a", many(3)}, {".b", many(2)}},
       S::FoundMultiple{3},
       a,
       3,
       {"Candidate '.a': ambiguous (3 matches)", "Candidate '.b': ambiguous (2 matches)", "Candidate '.c': 0 matches"}},
      {"last refusal wins",
       {{".a", kHidden}, {".b", kDisabled}},
       S::FoundNotInteractable{"Element matches selector but is disabled"},
       std::nullopt,
       1,
       {"Candidate '.a': Element matches selector but is hidden (display:none, visibility:hidden, or zero size)",
        "Candidate '.b': Element matches selector but is disabled", "Candidate '.c': 0 matches"}},
      {"ambiguity beats refusal",
       {{".a", kHidden}, {".b", many(2)}},
       S::FoundMultiple{2},
       b,
       2,
       {"Candidate '.a': Element matches selector but is hidden (display:none, visibility:hidden, or zero size)",
        "Candidate '.b': ambiguous (2 matches)", "Candidate '.c': 0 matches"}},
      {"hidden and disabled reads as hidden",
       {{".a", R"({"found":true,"count":1,"isVisible":false,"isEnabled":false})"}},
       S::FoundNotInteractable{"Element matches selector but is hidden (display:none, visibility:hidden, or zero size)"},
       std::nullopt,
       1,
       {"Candidate '.a': Element matches selector but is hidden (display:none, visibility:hidden, or zero size)",
        "Candidate '.b': 0 matches", "Candidate '.c': 0 matches"}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ScriptedPage page(answering({k.answers}));
    // The empty primary inserts nothing, so the probes are exactly a, b and c.
    auto r = run(validate_target(page.client(), target("", {a, b, c})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status.value, k.status);
    EXPECT_EQ(r->matched_candidate, k.matched);
    EXPECT_EQ(r->match_count, k.count);
    // There is one entry for each candidate passed over, in probing order; an accepted candidate
    // adds none.
    EXPECT_EQ(r->diagnostics, k.diagnostics);
  }
}

TEST(ValidateTarget, FrameProblemsEndTheValidation) {
  ScriptedPage page([](const std::string&, const Json& params) {
    const std::string s = expression_of(params);
    // A failed evaluation lets the search go on to ".second", whose answer then reports the
    // missing frame.
    if (bound(s, "selector") == ".first") return Reply::failure("boom");
    return Reply::value(parse(R"({"count":0,"isVisible":false,"isEnabled":false,"frameMissing":true})"));
  });
  // ".first" is unlisted, so it is probed ahead of the candidates; ".third" is there to show that
  // it is never reached.
  TargetDefinition t = target(".first", {{".second", SelectorType::Css, 0.5f}, {".third", SelectorType::Css, 0.5f}});
  t.frame_context = "x";
  // An anchor that could be tried, so that the count of evaluations below also proves it was not.
  t.semantic_anchor = proto::SemanticAnchor{"button", "Save", "", "", std::nullopt, ""};
  auto r = run(validate_target(page.client(), t));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.value,
            StatusValue(TargetValidationStatus::ContextMismatch{"Frame context 'x'", "IFrame not found in page DOM"}));
  // The frame problem replaces what was gathered before it: the failure of ".first" does not
  // appear.
  EXPECT_EQ(r->diagnostics, (std::vector<std::string>{"Frame context 'x' not found in active page DOM"}));
  EXPECT_EQ(page.params_of("Runtime.evaluate").size(), 2u);  // no third candidate, no anchor

  ScriptedPage cross([](const std::string&, const Json&) {
    return Reply::value(parse(R"({"count":0,"isVisible":false,"isEnabled":false,"frameCrossDomain":true})"));
  });
  // Here the first answer already reports the frame as out of reach. Resolution turns the mismatch
  // into an ordinary not-found error whose text names what was expected and what was met.
  auto c = run(resolve_target(cross.client(), t));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(),
            "Browser target not found: Target context mismatch: expected 'Frame context 'x' accessible', got 'IFrame "
            "contentDocument restricted due to cross-origin security policy'");
}

TEST(ValidateTarget, SemanticAnchorFallback) {
  using S = TargetValidationStatus;
  // Sets just the parts that the rows vary: tag, text, label and point.
  const auto anchor = [](std::string tag, std::string text, std::string aria, std::optional<proto::NormalizedPoint> at) {
    return proto::SemanticAnchor{std::move(tag), std::move(text), std::move(aria), "", at, ""};
  };
  // The matched candidate is built from the anchor, not taken from the target. A text gives an
  // XPath on the normalized text, with * when there is no tag; a label gives one on aria-label; a
  // point is written with three decimals, so 0.5 becomes 0.500. Its confidence is 0.75 for a
  // unique match and 0.6 for an ambiguous one. XPath literals have no escapes, so a text with both
  // kinds of quote is split at the apostrophe and joined by concat.
  const struct {
    const char* name;
    proto::SemanticAnchor anchor;
    std::map<std::string, std::string> candidates;
    std::string answer;
    StatusValue status;
    std::optional<SelectorCandidate> matched;
    std::vector<std::string> diagnostics;
  } kCases[] = {
      {"text",
       anchor("button", "Save", "", std::nullopt),
       {},
       kHit,
       S::FoundUnique{proto::BoundingBox{10, 20, 10, 10}, true},
       SelectorCandidate{"//button[normalize-space()=\"Save\"]", SelectorType::SemanticText, 0.75f},
       {"Candidate '#gone': 0 matches", "Recovered match via Semantic Anchor fallback"}},
      {"label",
       anchor("", "", "Close", std::nullopt),
       {},
       kHit,
       S::FoundUnique{proto::BoundingBox{10, 20, 10, 10}, true},
       SelectorCandidate{"//*[@aria-label=\"Close\"]", SelectorType::AriaLabel, 0.75f},
       {"Candidate '#gone': 0 matches", "Recovered match via Semantic Anchor fallback"}},
      {"point",
       anchor("", "", "", proto::NormalizedPoint{0.5f, 0.25f}),
       {},
       R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"bbox":{"x":640,"y":180,"width":0,"height":0}})",
       S::FoundUnique{proto::BoundingBox{640, 180, 0, 0}, true},
       SelectorCandidate{"viewport:(0.500,0.250)", SelectorType::Coordinate, 0.75f},
       {"Candidate '#gone': 0 matches", "Recovered match via Semantic Anchor fallback"}},
      // Quotes in the text give an XPath literal that still means the text (concat when both).
      {"quoted text",
       anchor("button", "say \"hi\"", "", std::nullopt),
       {},
       kHit,
       S::FoundUnique{proto::BoundingBox{10, 20, 10, 10}, true},
       SelectorCandidate{"//button[normalize-space()='say \"hi\"']", SelectorType::SemanticText, 0.75f},
       {"Candidate '#gone': 0 matches", "Recovered match via Semantic Anchor fallback"}},
      {"both quotes",
       anchor("", "it's \"x\"", "", std::nullopt),
       {},
       kHit,
       S::FoundUnique{proto::BoundingBox{10, 20, 10, 10}, true},
       SelectorCandidate{"//*[normalize-space()=concat('it', \"'\", 's \"x\"', '')]", SelectorType::SemanticText, 0.75f},
       {"Candidate '#gone': 0 matches", "Recovered match via Semantic Anchor fallback"}},
      {"anchor ambiguous",
       anchor("button", "Save", "", std::nullopt),
       {},
       many(4),
       S::FoundMultiple{4},
       SelectorCandidate{"//button[normalize-space()=\"Save\"]", SelectorType::SemanticText, 0.6f},
       {"Candidate '#gone': 0 matches", "Semantic anchor ambiguous (4 matches)"}},
      {"candidate ambiguity kept",
       anchor("button", "Save", "", std::nullopt),
       {{"#gone", many(2)}},
       many(4),
       S::FoundMultiple{2},
       SelectorCandidate{"#gone", SelectorType::StableId, 0.85f},
       {"Candidate '#gone': ambiguous (2 matches)", "Semantic anchor ambiguous (4 matches)"}},
      {"anchor hidden after disabled candidate",
       anchor("button", "Save", "", std::nullopt),
       {{"#gone", kDisabled}},
       kHidden,
       S::FoundNotInteractable{"Semantic anchor matched element but it is hidden"},
       std::nullopt,
       {"Candidate '#gone': Element matches selector but is disabled", "Semantic anchor matched element but it is hidden"}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // The second member answers the anchor probe. "#gone" is not found unless a row lists it,
    // which is what brings validation to the anchor.
    Answers answers{k.candidates, k.answer};
    ScriptedPage page(answering(answers));
    TargetDefinition t = target("#gone");
    t.semantic_anchor = k.anchor;
    auto r = run(validate_target(page.client(), t));
    ASSERT_TRUE(r);
    // The anchor does not override everything: an ambiguity already met among the candidates is
    // kept (2 matches, not the anchor's 4), but a refusal by the anchor replaces the refusal of a
    // candidate.
    EXPECT_EQ(r->status.value, k.status);
    EXPECT_EQ(r->matched_candidate, k.matched);
    EXPECT_EQ(r->diagnostics, k.diagnostics);
  }
}

TEST(ResolveTarget, FailureTextsAndLogEvents) {
  // Has to exist before the calls below, as it collects the warnings of the resolver that the end
  // of the test counts.
  core::log::ScopedCapture capture(core::log::Level::kWarn, "brindlecrest_browser::target_resolver");
  const SelectorCandidate b{".b", SelectorType::Css, 0.5f};
  // Each way to fail has its own text under the same error kind. The last answer leaves out found
  // as well as bbox, because a found answer without a bbox would be read as having a box of zeros.
  // In the ambiguous row the selector's quote appears escaped in one place and plain in the
  // diagnostics.
  const struct {
    const char* name;
    TargetDefinition target;
    std::map<std::string, std::string> answers;
    const char* error;
  } kCases[] = {
      {"empty target", TargetDefinition{}, {}, "Browser target not found: Target element not found on page: primary '' (diagnostics: )"},
      {"not found", target("#a", {}, "//a"), {},
       "Browser target not found: Target element not found on page: primary '#a' (diagnostics: Candidate '#a': 0 "
       "matches; Candidate '//a': 0 matches)"},
      {"ambiguous", target("a\"b", {b}), {{"a\"b", many(3)}, {".b", many(2)}},
       "Browser target not found: Target is ambiguous: found 3 matching elements for '\"a\\\"b\"' (Candidate 'a\"b': "
       "ambiguous (3 matches); Candidate '.b': ambiguous (2 matches))"},
      {"not interactable", target("#a"), {{"#a", kDisabled}},
       "Browser target not found: Target element is not interactable: Element matches selector but is disabled"},
      {"no box", target("#a"), {{"#a", R"({"count":1,"isVisible":true,"isEnabled":true})"}},
       "Browser target not found: Target found but bounding box is missing"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ScriptedPage page(answering({k.answers}));
    auto r = run(resolve_target(page.client(), k.target));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrowserError::Kind::TargetNotFound);
    EXPECT_EQ(r.error().display(), k.error);
  }
  const auto ambiguous = capture.find("Target ambiguous");
  // Stops the test before the index below when the event is missing.
  ASSERT_EQ(ambiguous.size(), 1u);
  EXPECT_EQ(ambiguous[0].field("count"), "3");
  // Compares the start alone, so the rest of the logged target may change without breaking this
  // test.
  EXPECT_TRUE(ambiguous[0].field("target")->starts_with("TargetDefinition { primary_selector: \"a\\\"b\""));
  EXPECT_EQ(capture.find("Target not interactable").size(), 1u);
  // Five failing calls leave two events: an empty target, a target not found and a missing box are
  // reported through the error alone.
  EXPECT_EQ(capture.events().size(), 2u);
}

TEST(ResolveTarget, ClickPointFromTheCenterProbeElseTheBox) {
  // The center differs from the middle of the box in kHit, which is 15, 25, so the expected point
  // can only come from the center probe.
  ScriptedPage moved(answering({{{"#a", kHit}}, "", R"({"x":400,"y":300.5})"}));
  EXPECT_EQ(run(resolve_target(moved.client(), target("#a"))).value(), (Point{400, 300.5}));
  // The center probe goes out after the candidate has been accepted, and for the selector that
  // matched.
  EXPECT_EQ(probed(moved), (std::vector<std::string>{"#a", "<center:#a>"}));
  // No answer, a coordinate that is not a number and a missing coordinate all count as no center.
  // The point is then the middle of the box from the candidate probe: 10 + 5 = 15 and 20 + 5 = 25.
  for (const char* center : {"null", R"({"x":"400","y":3})", R"({"x":1})"}) {
    SCOPED_TRACE(center);
    ScriptedPage gone(answering({{{"#a", kHit}}, "", center}));
    EXPECT_EQ(run(resolve_target(gone.client(), target("#a"))).value(), (Point{15, 25}));
  }
  // A coordinate match is its own point: no center probe.
  ScriptedPage point(answering({{{"viewport:(0.5,0.5)",
                                   R"({"found":true,"count":1,"isVisible":true,"isEnabled":true,"bbox":{"x":640,"y":360,"width":0,"height":0}})"}}}));
  EXPECT_EQ(run(resolve_target(point.client(), target("viewport:(0.5,0.5)"))).value(), (Point{640, 360}));
  // The single evaluation is the candidate probe itself.
  EXPECT_EQ(point.params_of("Runtime.evaluate").size(), 1u);
}

TEST(ValidateTarget, EvaluationFailuresBecomeDiagnostics) {
  cdp::ClientOptions quick;
  // Both selectors wait out the whole timeout, so a short one keeps this test at roughly 0.4
  // seconds.
  quick.command_timeout = std::chrono::milliseconds(200);
  // The last member makes the reply silent, so the command ends by timeout and not by an error
  // from the page.
  ScriptedPage page([](const std::string&, const Json&) { return Reply{Json(), std::nullopt, true}; }, quick);
  auto r = run(validate_target(page.client(), target("#a", {}, "//a")));
  // The call itself succeeds: a probe that cannot be evaluated is passed over like one without a
  // match, and the diagnostics are where the two can be told apart.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.value, StatusValue(TargetValidationStatus::NotFound{}));
  EXPECT_EQ(r->diagnostics, (std::vector<std::string>{
                                "Evaluation error for '#a': Command timeout: CDP command 'Runtime.evaluate' timed out",
                                "Evaluation error for '//a': Command timeout: CDP command 'Runtime.evaluate' timed out"}));
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
