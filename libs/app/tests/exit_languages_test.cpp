#include "app/proxy/exit_languages.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::app::proxy {
namespace {

proto::FingerprintConfig made_with_defaults() {
  proto::FingerprintConfig f;
  f.locale = "en-US";
  f.languages = {"en-US", "en"};
  return f;
}

// The proxy check's promise: a profile on an exit shows the locale of the exit's country, with
// the Accept-Language the check names (the browser writes the list with falling weights).
TEST(ExitLanguages, ACountrysLocaleLeadsThenEnglish) {
  struct Case {
    const char* country;
    std::string locale;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {"DE", "de-DE", {"de-DE", "de", "en-US", "en"}},
      {"jp", "ja-JP", {"ja-JP", "ja", "en-US", "en"}},
      {"GB", "en-GB", {"en-GB", "en"}},
      {"BE", "nl-BE", {"nl-BE", "nl", "en-US", "en"}},
      {" vn ", "vi-VN", {"vi-VN", "vi", "en-US", "en"}},
      // Outside the table: the country's most spoken language, whatever its script.
      {"HR", "hr-HR", {"hr-HR", "hr", "en-US", "en"}},
      {"rs", "sr-RS", {"sr-RS", "sr", "en-US", "en"}},
      {"LU", "fr-LU", {"fr-LU", "fr", "en-US", "en"}},
      {"MT", "mt-MT", {"mt-MT", "mt", "en-US", "en"}},
      // The table's answer stands where the most spoken language is another.
      {"IN", "en-IN", {"en-IN", "en"}},
      {"PH", "en-PH", {"en-PH", "en"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    auto f = made_with_defaults();
    EXPECT_TRUE(apply_exit_languages(f, c.country));
    EXPECT_EQ(f.locale, c.locale);
    EXPECT_EQ(f.languages, c.languages);
  }
}

TEST(ExitLanguages, ChosenLanguagesAndUnknownCountriesStay) {
  // No country, a region without a language (Antarctica), none at all, and the United States
  // leave en-US.
  for (const char* country : {"ZZ", "AQ", "", "US", "DEU", "1A"}) {
    auto f = made_with_defaults();
    EXPECT_FALSE(apply_exit_languages(f, country)) << country;
    EXPECT_EQ(f, made_with_defaults()) << country;
  }
  // Languages that are not the ones the identity was made with were chosen by someone.
  proto::FingerprintConfig chosen = made_with_defaults();
  chosen.languages = {"en-US"};
  EXPECT_FALSE(languages_follow_exit(chosen));
  EXPECT_FALSE(apply_exit_languages(chosen, "DE"));
  chosen.locale = "fr-FR";
  chosen.languages = {"fr-FR", "fr"};
  EXPECT_FALSE(apply_exit_languages(chosen, "DE"));
  EXPECT_EQ(chosen.locale, "fr-FR");
}

}  // namespace
}  // namespace brindlecrest::app::proxy
