#include <gtest/gtest.h>

#include "browser/page_snapshot/page_snapshot.hpp"

namespace brindlecrest::browser::page_snapshot {
namespace {

TEST(PageSnapshot, RedactsFragmentsAndSensitiveQueryValues) {
  const std::string long_value(65, 'v');
  const struct {
    std::string in, out;
  } cases[] = {
      {"https://a.test/p#frag", "https://a.test/p"},
      {"https://a.test/p?token=abc&q=shoes#x", "https://a.test/p?token=REDACTED&q=shoes"},
      {"https://a.test/?Access_Token=1", "https://a.test/?Access_Token=REDACTED"},
      {"https://a.test/?my_session=1&mysession=2&x_key=3", "https://a.test/?my_session=REDACTED&mysession=2&x_key=REDACTED"},
      {"https://a.test/?token", "https://a.test/?token=REDACTED"},
      {"https://a.test/?a=" + std::string(64, 'v'), "https://a.test/?a=" + std::string(64, 'v')},
      {"https://a.test/?a=" + long_value, "https://a.test/?a=REDACTED"},
      {"https://a.test/?a=1&&b=2&", "https://a.test/?a=1&&b=2&"},
      {"https://a.test/?", "https://a.test/?"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageSnapshot::redact_url(c.in), c.out) << c.in;
}

TEST(PageSnapshot, ReadsNumbersRendersAndLooksUp) {
  auto s = PageSnapshot::from_script_json(
      R"({"url":"https://a.test/x?pwd=1#f","title":"T","elements":[)"
      R"({"ref_id":"zz","tag":"input","kind":"checkbox","label":"Say \"hi\"","selector":"#c","xpath":"/html[1]","checked":true},)"
      R"({"tag":"button","kind":"button","label":"  Send   it ","selector":"#s","in_viewport":true,"name":"go"},)"
      R"({"tag":"a","label":")" + std::string(61, 'x') + R"(","selector":"#l","href":"/next","in_viewport":true,"disabled":true}],)"
      R"("text":"Hello","truncated":true})");
  ASSERT_TRUE(s.has_value()) << s.error().display();
  EXPECT_EQ(s->url, "https://a.test/x?pwd=REDACTED");
  EXPECT_EQ(s->elements[0].ref_id, "e1");
  EXPECT_EQ(s->elements[2].ref_id, "e3");
  EXPECT_EQ(PageSnapshot::render_text(*s),
            "url: https://a.test/x?pwd=REDACTED\ntitle: T\nelements (ref | kind | label, hints):\n"
            "e1 | input:checkbox | \"Say \\\"hi\\\"\" [checked] [offscreen]\n"
            "e2 | button | \"  Send   it \" name=\"go\"\n"
            "e3 | a | \"" + std::string(61, 'x') + "\" href=\"/next\" [disabled]\n"
            "(the page has more than is listed here; scroll to see further content)\nvisible text:\nHello");
  ASSERT_NE(PageSnapshot::element_by_ref(*s, " e2 "), nullptr);
  EXPECT_EQ(PageSnapshot::element_by_ref(*s, " e2 ")->selector, "#s");
  EXPECT_EQ(PageSnapshot::element_by_ref(*s, "E2"), nullptr);

  const auto button = s->elements[1].to_action_target();
  EXPECT_EQ(button.text, "Send   it");
  EXPECT_FALSE(button.xpath);
  EXPECT_FALSE(s->elements[0].to_action_target().text);  // an input gives no text hint
  EXPECT_EQ(s->elements[0].to_action_target().xpath, "/html[1]");
  EXPECT_FALSE(s->elements[2].to_action_target().text);  // 61 characters

  PageSnapshot empty;
  EXPECT_EQ(PageSnapshot::render_text(empty), "url: \ntitle: \nelements: none found\nvisible text:\n");
  EXPECT_EQ(PageSnapshot::element_by_ref(empty, "e1"), nullptr);
}

TEST(PageSnapshot, RefusesMalformedScriptOutput) {
  for (const char* bad : {R"({"title":"x"})", R"({"url":"u","elements":[{"tag":"a"}]})",
                          R"({"url":"u","url":"v"})", R"({"url":1})", "nope"}) {
    auto s = PageSnapshot::from_script_json(bad);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().kind(), BrowserError::Kind::Json) << bad;
  }
  EXPECT_NE(PageSnapshot::script(0, 0).find("const MAX_ELEMENTS = 1;"), std::string::npos);
  EXPECT_NE(PageSnapshot::script(0, 0).find("const MAX_TEXT = 0;"), std::string::npos);
}

}  // namespace
}  // namespace brindlecrest::browser::page_snapshot
