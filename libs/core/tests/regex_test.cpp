#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brindlecrest::core {
namespace {

TEST(Regex, FindsLeftmostMatchWithGroupsFromAStart) {
  auto re = Regex::compile(R"(\{\{\s*([^{}]+?)\s*\}\})");
  ASSERT_TRUE(re) << re.error();
  const std::string text = "a {{ x }} b {{y}}";
  auto m = re->find(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(text.substr(m->whole.begin, m->whole.end - m->whole.begin), "{{ x }}");
  ASSERT_EQ(m->groups.size(), 1u);
  EXPECT_EQ(text.substr(m->groups[0].begin, m->groups[0].end - m->groups[0].begin), "x");
  auto next = re->find(text, m->whole.end);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->whole.begin, 12u);
  EXPECT_FALSE(re->find(text, next->whole.end));
  EXPECT_FALSE(re->find(text, text.size() + 1));
}

TEST(Regex, UnicodeClassesAndCaseFlags) {
  // \s is Unicode white space in UCP mode: a no-break space counts.
  auto spaces = Regex::compile(R"(^\s+$)");
  ASSERT_TRUE(spaces);
  EXPECT_TRUE(spaces->contains("\xC2\xA0\xE3\x80\x80"));
  auto ci = Regex::compile("(?i)^/html/");
  ASSERT_TRUE(ci);
  EXPECT_TRUE(ci->contains("/HTML/body"));
  EXPECT_FALSE(ci->contains("//html/"));
  // An unset optional group stays unset.
  auto opt = Regex::compile("a(b)?c");
  ASSERT_TRUE(opt);
  auto m = opt->find("ac");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->groups[0].matched());
}

TEST(Regex, RefusesBadPatternsAndBadSubjects) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("offset 9"), std::string::npos) << bad.error();
  auto any = Regex::compile(".");
  ASSERT_TRUE(any);
  EXPECT_FALSE(any->contains("\xED\xA0\x80"));  // an encoded surrogate is no UTF-8
  // Catastrophic backtracking ends at the match limit instead of running on.
  auto runaway = Regex::compile("^(a+)+$");
  ASSERT_TRUE(runaway);
  EXPECT_FALSE(runaway->contains(std::string(40, 'a') + "b"));
}

}  // namespace
}  // namespace brindlecrest::core
