#include <gtest/gtest.h>

#include <map>
#include <string>

#include "browser/cdp/page.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "browser/targeting/page_script.hpp"
#include "browser/targeting/tests/fixture_page.hpp"

namespace brindlecrest::browser::page_snapshot {
namespace {

using cdp::testing::run;

PageSnapshot take(targeting::testing::FixturePage& page, std::uint64_t max_elements = 120,
                  std::uint64_t max_text = 4000) {
  auto s = run(PageSnapshot::capture(page.client(), max_elements, max_text));
  EXPECT_TRUE(s.has_value()) << s.error().display();
  return s ? *s : PageSnapshot{};
}

TEST(PageSnapshotChromium, FormPageListsWhatAPersonCanUse) {
  BC_FIXTURE_PAGE_IN(page, "page_snapshot");
  page.open("/form.html");
  const PageSnapshot s = take(page);
  EXPECT_EQ(s.title, "Sign-up form");
  std::map<std::string, const SnapshotElement*> by_label;
  for (const auto& e : s.elements) {
    by_label[e.label] = &e;
    // Every selector names exactly its own element.
    const auto count = page.eval("document.querySelectorAll(" + targeting::js_string_literal(e.selector) + ").length");
    EXPECT_EQ(count, core::json::Value(1)) << e.selector;
  }
  for (const char* absent : {"Thin", "Hidden", "None", "Clear", "csrf"}) EXPECT_FALSE(by_label.count(absent)) << absent;
  ASSERT_TRUE(by_label.count("Email"));
  EXPECT_TRUE(by_label["Email"]->filled);
  EXPECT_FALSE(by_label["Email"]->secret);
  EXPECT_TRUE(by_label["Password"]->secret);
  EXPECT_TRUE(by_label["Card"]->secret);  // autocomplete cc-
  EXPECT_TRUE(by_label["I agree"]->checked);
  EXPECT_EQ(by_label["I agree"]->kind, "checkbox");
  EXPECT_EQ(by_label["First"]->kind, "tab");
  EXPECT_EQ(by_label["Create account"]->kind, "submit");
  EXPECT_TRUE(by_label["Create account"]->disabled);
  EXPECT_EQ(by_label["Generated id"]->selector.find("#ember1234"), std::string::npos);
  EXPECT_TRUE(by_label.count(""));  // the blank aria-label stays blank
  ASSERT_TRUE(by_label.count("Quoted"));
  EXPECT_EQ(by_label["Quoted"]->selector, R"(button[data-testid="q\"uote\\"])");

  bool user_pin = false, plain = false, token = false;
  for (const auto& e : s.elements) {
    if (e.selector == "#user-pin") user_pin = e.secret;
    if (e.selector == "#plain") plain = !e.secret;
    if (e.selector == "#api-token") token = e.secret;
  }
  EXPECT_TRUE(user_pin && plain && token);

  // In view first, then what is below; refs follow the list.
  ASSERT_FALSE(s.elements.empty());
  EXPECT_EQ(s.elements.back().label, "Far below");
  EXPECT_FALSE(s.elements.back().in_viewport);
  for (std::size_t i = 0; i < s.elements.size(); ++i) EXPECT_EQ(s.elements[i].ref_id, "e" + std::to_string(i + 1));
  EXPECT_FALSE(s.truncated);
  EXPECT_NE(PageSnapshot::render_text(s).find("[secret]"), std::string::npos);
}

TEST(PageSnapshotChromium, LinksAndLimits) {
  BC_FIXTURE_PAGE_IN(page, "page_snapshot");
  page.open("/small.html");
  const PageSnapshot s = take(page);
  ASSERT_EQ(s.elements.size(), 4u);
  EXPECT_EQ(s.elements[0].href, "/small.html");
  EXPECT_EQ(s.elements[1].href, "https://other.test/docs/intro");
  EXPECT_EQ(s.elements[2].href, "");
  EXPECT_EQ(s.text.substr(0, 7), "Welcome");

  page.open("/table.html");
  const PageSnapshot big = take(page, 120, 4000);
  EXPECT_EQ(big.elements.size(), 120u);
  EXPECT_TRUE(big.truncated);
  EXPECT_EQ(big.text.size(), 4000u);
  EXPECT_EQ(take(page, 0, 0).elements.size(), 1u);
  EXPECT_TRUE(take(page, 0, 0).text.empty());
}

}  // namespace
}  // namespace brindlecrest::browser::page_snapshot
