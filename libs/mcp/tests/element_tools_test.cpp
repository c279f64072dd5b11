/*
 * Checks, without a browser, which selectors element_find derives from a query, in what order, and
 * how the query's text is quoted inside them. Replies pass through a helper that flattens success
 * and failure into one string, so both can be compared directly. The slug and CSS quoting helpers
 * are also called on their own.
 */
#include "mcp/element_tools.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace brindlecrest::mcp::tools {
namespace {

namespace json = core::json;

// The arguments must be a valid JSON object, as the parse result is used unchecked.
std::string find(std::string_view args) {
  auto v = json::parse(args);
  auto r = element_find(v->object_members());
  return r ? json::write_compact(r->value) : "ERR " + r.error().text;
}

TEST(ElementFind, ClassifiesTheQueryAndRanksByHint) {
  // Puts a space after each kind, so the expected strings end in one.
  const auto selectors = [](std::string_view args) {
    auto v = json::parse(find(args));
    std::string out;
    for (const auto& c : (*v)["ranked_candidates"].array_items()) out += std::string(*c.get_string("selector_type")) + " ";
    return out;
  };
  // A query that already reads as a selector gives a single candidate; plain words give five.
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"#login"})"), "css ");
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"input[type=email]"})"), "css ");
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"./div"})"), "xpath ");
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"Sign in"})"), "test_id aria_label semantic_text xpath css ");
  // A hint moves its kind to the front and the other four keep their order; an unknown hint
  // changes nothing.
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"Sign in","selector_type_hint":"xpath"})"),
            "xpath test_id aria_label semantic_text css ");
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"Sign in","selector_type_hint":"ARIA"})"),
            "aria_label test_id semantic_text xpath css ");
  EXPECT_EQ(selectors(R"({"profile_id":"p","query":"Sign in","selector_type_hint":"nothing"})"),
            "test_id aria_label semantic_text xpath css ");

  const auto v = json::parse(find(R"({"profile_id":"p","query":"Sign in"})"));
  const auto& target = (*v)["target_definition"];
  EXPECT_EQ(target.get_string("primary_selector"), "[data-testid='sign-in']");
  EXPECT_EQ(target.get_string("fallback_xpath"), "//*[contains(normalize-space(), \"Sign in\")]");
  EXPECT_EQ(target.get_string("tag_name"), "button");
  // 0.95 held as a float and widened to double prints this way.
  EXPECT_EQ(json::write_compact(target["confidence"]), "0.949999988079071");
  EXPECT_EQ(find(R"({"query":"x"})"), "ERR Missing required parameter: profile_id");
  EXPECT_EQ(find(R"({"profile_id":"p"})"), "ERR Missing required parameter: query");
}

TEST(ElementFind, QuotesInTheQueryStayInsideTheirLiterals) {
  // The space and the "!" each become a hyphen, and the trailing one is kept.
  EXPECT_EQ(test_id_slug("Sign up now!"), "sign-up-now-");
  EXPECT_EQ(test_id_slug("ÉCOLE 2"), "école-2");
  auto v = json::parse(find(R"({"profile_id":"p","query":"Bob's \"best\" \\ deal"})"));
  const auto& c = (*v)["ranked_candidates"].array_items();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[1].get_string("selector"), R"([aria-label='Bob\'s "best" \\ deal'])");
  // XPath 1.0 literals have no escapes, so text with both kinds of quote is split at the
  // apostrophe and joined by concat; the backslash stays single, unlike in the CSS forms.
  EXPECT_EQ(c[3].get_string("selector"),
            R"(//*[contains(normalize-space(), concat('Bob', "'", 's "best" \ deal', ''))])");
  EXPECT_EQ(c[4].get_string("selector"), R"(button[name='Bob\'s "best" \\ deal'])");
  // The space ends the hex escape; without it the "b" would be read as another hex digit.
  EXPECT_EQ(css_string_literal("a\nb"), "'a\\a b'");
}

}  // namespace
}  // namespace brindlecrest::mcp::tools
