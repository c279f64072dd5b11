#include "browser/targeting/page_script.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::targeting {
namespace {

TEST(JsStringLiteral, EscapesWhatCouldBreakOrHideAndKeepsTheRest) {
  const struct {
    std::string text;
    const char* literal;
  } kCases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      // \0 followed by a digit would read as an octal escape (or fail in strict code).
      {std::string("\0" "1", 2), R"("\x001")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"e\xCC\x81", R"("e\u{301}")"},                         // combining acute accent
      {"a\xE2\x80\x8D" "b", R"("a\u{200d}b")"},              // zero-width joiner
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // line and paragraph separators
      {"\xC2\xA0", "\"\xC2\xA0\""},                           // a no-break space prints
      {"\xED\xA0\x80x", R"("\u{fffd}\u{fffd}\u{fffd}x")"},    // an encoded surrogate is no UTF-8
      {"</script>", R"("</script>")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(js_string_literal(c.text), c.literal);
  }
}

TEST(FillScript, SplicesEachHoleOnceAndNeverRescansValues) {
  EXPECT_EQ(fill_script("const a = __A__; const b = __B__; f(__A__);", {{"__A__", "\"__B__\""}, {"__B__", "2"}}),
            "const a = \"__B__\"; const b = 2; f(\"__B__\");");
  EXPECT_EQ(fill_script("no holes", {{"__A__", "1"}}), "no holes");
  EXPECT_EQ(fill_script("__A__", {{"__A__", ""}}), "");
}

}  // namespace
}  // namespace brindlecrest::browser::targeting
