#include "desktop/deep_link.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop {
namespace {

TEST(DeepLink, TrimsBlanksThenDoubleThenSingleQuotes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  brindlecrest://auth/callback  ", "brindlecrest://auth/callback"},
      {"\"brindlecrest://a\"", "brindlecrest://a"},
      {"'brindlecrest://a'", "brindlecrest://a"},
      {" \"'brindlecrest://a'\" ", "brindlecrest://a"},
      // Quotes inside blanks inside quotes: the blanks are not trimmed a second time.
      {"\" brindlecrest://a \"", " brindlecrest://a "},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_link_argument(c.in), c.out) << c.in;
}

TEST(DeepLink, OnlyTheExactPrefixCounts) {
  EXPECT_TRUE(is_deep_link("brindlecrest://auth/callback?code=x&state=y"));
  EXPECT_FALSE(is_deep_link("BRINDLECREST://auth/callback"));
  EXPECT_FALSE(is_deep_link("open brindlecrest://auth/callback"));
  EXPECT_FALSE(is_deep_link("brindlecrest:/auth"));
}

TEST(DeepLink, TheFirstLinkOfTheCommandLineIsTakenOnly) {
  const std::vector<std::string> args = {"/usr/bin/brindlecrest", "--headless", "\"brindlecrest://first\"",
                                         "brindlecrest://second"};
  EXPECT_EQ(first_deep_link(args), "brindlecrest://first");
  EXPECT_EQ(first_deep_link(std::vector<std::string>{"/usr/bin/brindlecrest", "Brindlecrest://x"}), std::nullopt);
}

TEST(DeepLink, AnOpenUrlEventMustBeAListOfTexts) {
  EXPECT_EQ(deep_links_of_open_url("not json"), std::nullopt);
  EXPECT_EQ(deep_links_of_open_url(R"({"url":"brindlecrest://a"})"), std::nullopt);
  EXPECT_EQ(deep_links_of_open_url(R"(["brindlecrest://a", 3])"), std::nullopt);
  auto links = deep_links_of_open_url(R"(["brindlecrest://a","https://example.test/","  brindlecrest://b "])");
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<std::string>{"brindlecrest://a", "brindlecrest://b"}));
}

}  // namespace
}  // namespace brindlecrest::desktop
