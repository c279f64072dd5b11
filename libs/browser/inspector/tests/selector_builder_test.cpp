#include <gtest/gtest.h>

#include "browser/inspector/selector_builder.hpp"

namespace brindlecrest::browser::inspector {
namespace {

struct Case {
  const char* what;
  const char* tag;
  Attributes attributes;
  const char* text;
  const char* primary;
  const char* xpath;
  const char* role;
};

TEST(SelectorBuilder, PrimaryXPathAndRoleFollowTheStableAttributes) {
  const Case cases[] = {
      {"test id wins", "BUTTON", {{"data-testid", "submit"}, {"id", "login-btn"}}, "Go", "[data-testid='submit']",
       "//button[normalize-space()='Go']", "button"},
      {"all-digit test id passes on", "BUTTON", {{"data-testid", "12345"}, {"id", "login-btn"}}, "", "#login-btn",
       "//button[@id='login-btn']", "button"},
      {"ember id refused", "DIV", {{"id", "ember123"}}, "", "div", "//div", ""},
      {"react-select id refused", "INPUT", {{"id", "react-select-5-input"}}, "", "input", "//input", "textbox"},
      {"number tail refused", "DIV", {{"id", "x_1234567890"}}, "", "div", "//div", ""},
      {"uuid refused", "DIV", {{"id", "row-0f8fad5b-d9cb-469f-a165-70867728950e"}}, "", "div", "//div", ""},
      {"name on a button keeps the tag", "BUTTON", {{"name", "go"}}, "", "button[name='go']", "//button", "button"},
      {"name on a div drops the tag", "DIV", {{"name", "go"}}, "", "[name='go']", "//div", ""},
      {"blank aria-label skips the placeholder", "INPUT",
       {{"aria-label", " "}, {"placeholder", "Email"}, {"type", "email"}}, "Hello", "input[type='email']",
       "//input[normalize-space()='Hello']", "textbox"},
      {"placeholder without aria-label", "INPUT", {{"placeholder", "Email"}}, "", "input[placeholder='Email']",
       "//input[@placeholder='Email']", "textbox"},
      {"blank name skips the placeholder xpath", "INPUT", {{"name", ""}, {"placeholder", "Email"}, {"type", "text"}},
       "", "input[placeholder='Email']", "//input[@type='text']", "textbox"},
      {"state and generated classes dropped", "BUTTON",
       {{"class", "btn primary is-active hover css-1x2y3z style-abc"}}, "", "button.btn.primary", "//button",
       "button"},
      {"special class copied unescaped", "SPAN", {{"class", "md:flex"}}, "", "span.md:flex", "//span", ""},
      {"nothing at all", "SPAN", {}, "", "span", "//span", ""},
      {"empty tag", "", {}, "", "div", "//div", ""},
      {"checkbox role", "input", {{"type", "checkbox"}}, "", "input[type='checkbox']", "//input[@type='checkbox']",
       "checkbox"},
      {"explicit role trimmed", "INPUT", {{"role", " switch "}}, "", "input", "//input", "switch"},
      {"aria-label xpath", "A", {{"aria-label", "Home"}}, "Home page", "a[aria-label='Home']",
       "//a[@aria-label='Home']", "link"},
  };
  for (const auto& c : cases) {
    const auto s = Inspector::build_selectors(c.tag, c.attributes, c.text, std::nullopt, 0, 0, std::nullopt);
    EXPECT_EQ(s.primary_selector, c.primary) << c.what;
    EXPECT_EQ(s.fallback_xpath, c.xpath) << c.what;
    ASSERT_TRUE(s.semantic_anchor) << c.what;
    EXPECT_EQ(s.semantic_anchor->aria_role, c.role) << c.what;
  }
}

TEST(SelectorBuilder, TextXPathOnlyForShortSingleLineText) {
  const std::string sixty(60, 'x');
  EXPECT_EQ(Inspector::build_selectors("P", {}, sixty, std::nullopt, 0, 0, std::nullopt).fallback_xpath,
            "//p[normalize-space()='" + sixty + "']");
  EXPECT_EQ(Inspector::build_selectors("P", {}, sixty + "x", std::nullopt, 0, 0, std::nullopt).fallback_xpath, "//p");
  EXPECT_EQ(Inspector::build_selectors("P", {}, "a\nb", std::nullopt, 0, 0, std::nullopt).fallback_xpath, "//p");
}

TEST(SelectorBuilder, XPathLiteralsQuoteEveryText) {
  EXPECT_EQ(xpath_literal("plain"), "'plain'");
  EXPECT_EQ(xpath_literal("it's"), "\"it's\"");
  EXPECT_EQ(xpath_literal("it's \"x\""), "concat('it', \"'\", 's \"x\"', '')");
  EXPECT_EQ(xpath_literal("'\""), "concat('', \"'\", '\"', '')");
}

TEST(SelectorBuilder, AnchorCarriesPositionAndLabel) {
  const auto s = Inspector::build_selectors("button", {{"aria-label", " Save "}}, "  Save it ",
                                            proto::BoundingBox{100, 50, 200, 100}, 0, 0, std::string(" Name "));
  ASSERT_TRUE(s.semantic_anchor);
  const auto& a = *s.semantic_anchor;
  EXPECT_EQ(a.tag_name, "BUTTON");
  EXPECT_EQ(a.text_content, "Save it");
  EXPECT_EQ(a.aria_label, "Save");
  EXPECT_EQ(a.nearby_label, "Name");
  ASSERT_TRUE(a.relative_pos);
  EXPECT_FLOAT_EQ(a.relative_pos->u, static_cast<float>(200.0 / 1920.0));
  EXPECT_FLOAT_EQ(a.relative_pos->v, static_cast<float>(100.0 / 1080.0));
  const auto far = Inspector::build_selectors("div", {}, "", proto::BoundingBox{5000, 5000, 10, 10}, 800, 600,
                                              std::nullopt);
  EXPECT_EQ(far.semantic_anchor->relative_pos->u, 1.0f);
  EXPECT_FALSE(Inspector::build_selectors("div", {}, "", std::nullopt, 0, 0, std::nullopt).semantic_anchor->relative_pos);
}

}  // namespace
}  // namespace brindlecrest::browser::inspector
