#include <gtest/gtest.h>

#include "proto/target.hpp"

namespace brindlecrest::proto {
namespace {

using ST = SelectorType;

TEST(TargetSelectors, ClassesPrimarySelectorByUntrimmedPrefix) {
  const struct {
    const char* text;
    SelectorType type;
  } cases[] = {
      {"//button", ST::XPath},
      {"xpath://a", ST::XPath},
      {"./span", ST::XPath},
      {"(//a)[2]", ST::XPath},
      {"#login", ST::StableId},
      {"#a[data-x]", ST::StableId},
      {"[data-testid='go']", ST::TestId},
      {"[DATA-testid]", ST::Css},
      {" //button", ST::Css},
      {" [data-x]", ST::TestId},
      {"XPATH://a", ST::Css},
      {"button.primary", ST::Css},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_primary_selector(c.text), c.type);
  }
  EXPECT_FALSE(selector_has_data_attribute("data"));
  EXPECT_TRUE(selector_has_data_attribute("a[data-]"));
}

TEST(TargetSelectors, XPathLiteralsHoldAnyTextUnchanged) {
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"Sign in", "\"Sign in\""},
      {"", "\"\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "concat('it', \"'\", 's \"x\"', '')"},
      {"'\"'", "concat('', \"'\", '\"', \"'\", '', '')"},
      {"a\\b'\"", "concat('a\\b', \"'\", '\"', '')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xpath_string_literal(c.text), c.literal);
  }
}

TEST(TargetSelectors, ViewportCoordinatesHaveThreeDecimals) {
  EXPECT_EQ(viewport_coordinate({0.5f, 0.25f}), "viewport:(0.500,0.250)");
  EXPECT_EQ(viewport_coordinate({-0.1234f, 1.5f}), "viewport:(-0.123,1.500)");
  EXPECT_EQ(viewport_coordinate({1e7f, 0.0f}), "viewport:(10000000.000,0.000)");
}

TriSelector tri(std::string primary, std::string fallback, std::optional<SemanticAnchor> anchor = {}) {
  return TriSelector{std::move(primary), std::move(fallback), std::move(anchor)};
}

SemanticAnchor anchor(std::string tag, std::string text, std::string aria, std::optional<NormalizedPoint> pos = {}) {
  return SemanticAnchor{std::move(tag), std::move(text), std::move(aria), "button", pos, "near"};
}

TEST(TargetFromTriSelector, BuildsCandidatesInOrder) {
  using C = SelectorCandidate;
  const struct {
    const char* name;
    TriSelector in;
    std::vector<SelectorCandidate> candidates;
    float confidence;
  } cases[] = {
      {"nothing usable", tri("", ""), {}, 0.5f},
      {"blank primary", tri("   ", ""), {}, 0.85f},
      {"fallback equal to primary", tri("//a", "//a"), {C{"//a", ST::XPath, 0.85f}}, 0.85f},
      {"fallback differs by a blank",
       tri("//a", "//a "),
       {C{"//a", ST::XPath, 0.85f}, C{"//a ", ST::XPath, 0.65f}},
       0.85f},
      {"fallback is always xpath",
       tri("#id", "button"),
       {C{"#id", ST::StableId, 0.85f}, C{"button", ST::XPath, 0.65f}},
       0.85f},
      {"text wins over label",
       tri("", "", anchor("BUTTON", "Go", "Go now")),
       {C{"//BUTTON[normalize-space()=\"Go\"]", ST::SemanticText, 0.75f}},
       0.5f},
      {"untrimmed text and empty tag",
       tri("", "", anchor("", " Go ", "")),
       {C{"//*[normalize-space()=\" Go \"]", ST::SemanticText, 0.75f}},
       0.5f},
      {"label", tri("", "", anchor("a", "", "it's")), {C{"//a[@aria-label=\"it's\"]", ST::AriaLabel, 0.75f}}, 0.5f},
      {"position",
       tri("", "", anchor("a", "", "", NormalizedPoint{0.5f, 0.25f})),
       {C{"viewport:(0.500,0.250)", ST::Coordinate, 0.4f}},
       0.5f},
      {"anchor candidate not deduplicated",
       tri("//*[normalize-space()=\"x\"]", "", anchor("", "x", "")),
       {C{"//*[normalize-space()=\"x\"]", ST::XPath, 0.85f},
        C{"//*[normalize-space()=\"x\"]", ST::SemanticText, 0.75f}},
       0.85f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TargetDefinition t = TargetDefinition::from_tri_selector(c.in);
    EXPECT_EQ(t.candidates, c.candidates);
    EXPECT_EQ(t.confidence, c.confidence);
    EXPECT_EQ(t.primary_selector, c.in.primary_selector);
  }
}

TEST(TargetFromTriSelector, CopiesHints) {
  TargetDefinition empty = TargetDefinition::from_tri_selector(tri("", ""));
  EXPECT_EQ(empty, (TargetDefinition{.confidence = 0.5f}));

  TargetDefinition blank_fallback = TargetDefinition::from_tri_selector(tri("#a", "  "));
  EXPECT_EQ(blank_fallback.fallback_xpath, "  ");
  EXPECT_EQ(blank_fallback.candidates.size(), 1u);

  const SemanticAnchor a = anchor("INPUT", "Name", "Your name");
  TargetDefinition t = TargetDefinition::from_tri_selector(tri("#n", "//input", a));
  EXPECT_EQ(t.semantic_anchor, a);
  EXPECT_EQ(t.tag_name, "INPUT");
  EXPECT_EQ(t.text_hint, "Name");
  EXPECT_EQ(t.aria_label, "Your name");
  EXPECT_EQ(t.semantic_role, std::nullopt);
  EXPECT_EQ(t.name, std::nullopt);
  EXPECT_EQ(t.frame_context, std::nullopt);

  TargetDefinition bare = TargetDefinition::from_tri_selector(tri("", "", anchor("DIV", "", "")));
  EXPECT_TRUE(bare.candidates.empty());
  EXPECT_EQ(bare.tag_name, "DIV");
  EXPECT_TRUE(bare.semantic_anchor.has_value());
  EXPECT_EQ(bare.text_hint, std::nullopt);
}

TEST(TargetFromSelectorConfig, TrimsAnchorTextAndKeepsRawHints) {
  using C = SelectorCandidate;
  TargetDefinition t =
      TargetDefinition::from_selector_config(SelectorConfig{"[data-qa=save]", "//button", "  Save \"now\"  "});
  EXPECT_EQ(t.candidates, (std::vector<C>{C{"[data-qa=save]", ST::TestId, 0.8f}, C{"//button", ST::XPath, 0.65f},
                                          C{"//*[normalize-space()='Save \"now\"']", ST::SemanticText, 0.7f}}));
  EXPECT_EQ(t.text_hint, "  Save \"now\"  ");
  EXPECT_EQ(t.fallback_xpath, "//button");
  EXPECT_EQ(t.semantic_anchor, std::nullopt);
  EXPECT_EQ(t.tag_name, "");
  EXPECT_EQ(t.confidence, 0.75f);

  TargetDefinition blank = TargetDefinition::from_selector_config(SelectorConfig{" ", "\t", "\n"});
  EXPECT_TRUE(blank.candidates.empty());
  EXPECT_EQ(blank.fallback_xpath, "\t");
  EXPECT_EQ(blank.text_hint, "\n");
  EXPECT_EQ(blank.confidence, 0.75f);

  TargetDefinition dup = TargetDefinition::from_selector_config(SelectorConfig{"//a", "//a", std::nullopt});
  EXPECT_EQ(dup.candidates.size(), 1u);
}

TEST(SelectorConfigFromTarget, TextHintThenAnchorText) {
  TargetDefinition t = TargetDefinition::from_tri_selector(tri("#a", "//a", anchor("button", "Save", "")));
  EXPECT_EQ(SelectorConfig::from_target(t), (SelectorConfig{"#a", "//a", "Save"}));
  t.text_hint.reset();
  t.semantic_anchor->text_content = "Anchor";
  EXPECT_EQ(SelectorConfig::from_target(t), (SelectorConfig{"#a", "//a", "Anchor"}));
  EXPECT_EQ(SelectorConfig::from_target(TargetDefinition{}), (SelectorConfig{"", std::nullopt, std::nullopt}));
}

TEST(TargetConfidence, IsHeldAtThirtyTwoBits) {
  TargetDefinition t = TargetDefinition::from_tri_selector(tri("#a", ""));
  EXPECT_EQ(t.confidence, 0.85f);
  EXPECT_NE(static_cast<double>(t.confidence), 0.85);
  // 0.65 + 0.05 reaches 0.7 in 32-bit arithmetic, which is where thresholds are compared.
  EXPECT_EQ(TargetDefinition::from_tri_selector(tri("", "//a")).candidates[0].confidence + 0.05f, 0.7f);
}

}  // namespace
}  // namespace brindlecrest::proto

namespace brindlecrest::proto {
namespace {

TEST(SelectorRecords, DiagnosticTextNamesEveryField) {
  TriSelector s{"#a", "//a\"", SemanticAnchor{"A", "Go", "", "link", NormalizedPoint{0.5f, 1.0f}, ""}};
  EXPECT_EQ(debug_string(s),
            "TriSelector { primary_selector: \"#a\", fallback_xpath: \"//a\\\"\", semantic_anchor: "
            "Some(SemanticAnchor { tag_name: \"A\", text_content: \"Go\", aria_label: \"\", aria_role: "
            "\"link\", relative_pos: Some(NormalizedPoint { u: 0.5, v: 1.0 }), nearby_label: \"\" }) }");
  EXPECT_EQ(debug_string(TriSelector{}),
            "TriSelector { primary_selector: \"\", fallback_xpath: \"\", semantic_anchor: None }");
}

}  // namespace
}  // namespace brindlecrest::proto
