#include "browser/launch/redaction.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::launch {
namespace {

TEST(RedactQueryPair, HidesCredentialNamesAndLongValues) {
  const std::string v64(64, 'x');
  const std::string v65(65, 'x');
  struct Case {
    std::string piece, expected;
  };
  const Case cases[] = {
      {"access_token=abc", "access_token=REDACTED"},
      {"Access_Token=abc", "Access_Token=REDACTED"},
      {"q=shoes", "q=shoes"},
      {"page=2", "page=2"},
      {"my_session=1", "my_session=REDACTED"},
      {"sessions=1", "sessions=1"},
      {"user_token=1", "user_token=REDACTED"},
      {"x_api_key=1", "x_api_key=REDACTED"},
      {"oauth_state=1", "oauth_state=REDACTED"},
      {"tokens=1", "tokens=1"},
      {"access-token=1", "access-token=1"},
      {"passcode=1", "passcode=1"},
      {"code", "code=REDACTED"},
      {"lang", "lang"},
      {"q=" + v64, "q=" + v64},
      {"q=" + v65, "q=REDACTED"},
      {"token=a=b", "token=REDACTED"},
      {"", ""},
      {"%74oken=1", "%74oken=1"},
      {"=value", "=value"},
      {"TICKET=", "TICKET=REDACTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(redact_query_pair(c.piece), c.expected);
  }
}

TEST(RedactUrl, CutsFragmentAndKeepsEmptyPieces) {
  EXPECT_EQ(redact_url("https://a.test/p?q=1&token=s3cret&#frag"), "https://a.test/p?q=1&token=REDACTED&");
  EXPECT_EQ(redact_url("https://a.test/p#x?token=1"), "https://a.test/p");
  EXPECT_EQ(redact_url("https://a.test/p?&&code"), "https://a.test/p?&&code=REDACTED");
  EXPECT_EQ(redact_url("https://a.test/p?"), "https://a.test/p?");
  EXPECT_EQ(redact_url("about:blank"), "about:blank");
}

TEST(RedactUrl, DropsUserNameAndPassword) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://user:s3cret@a.test/p?q=1", "https://a.test/p?q=1"},
      {"https://user@a.test:8443", "https://a.test:8443"},
      {"ftp://u:p@b@a.test/x", "ftp://a.test/x"},
      {"https://:pw@a.test?token=1", "https://a.test?token=REDACTED"},
      {"https://a.test/p@x?m=a@b", "https://a.test/p@x?m=a@b"},
      {"https://a.test#u:p@b", "https://a.test"},
      {"mailto:someone@a.test", "mailto:someone@a.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redact_url(c.url), c.expected);
  }
}

}  // namespace
}  // namespace brindlecrest::browser::launch
