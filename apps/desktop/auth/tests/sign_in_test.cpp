/*
 * Checks the parts of the sign-in one at a time, with no portal, store or service. Random values
 * are tested by length, alphabet and difference from one another, while encoding, addresses and
 * link parsing are compared with fixed texts. The tests share no state and can run in any order.
 * Time is passed in as an argument, so the expiry test does not wait.
 */
#include "desktop/auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <set>

#include "desktop/auth/callback_link.hpp"

namespace brindlecrest::desktop::auth {
namespace {

// An empty string passes, so callers check the length as well.
bool only_chars(const std::string& s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string::npos;
}

// The URL-safe alphabet has '-' and '_' where plain base64 has '+' and '/'. '=' is absent, so a
// padded value fails the check.
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(Pkce, VerifierAndChallengeAre43UrlSafeCharactersAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto pkce = PkceChallenge::create();
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding. A
    // SHA-256 digest has that size, which fixes the length of the challenge.
    EXPECT_EQ(pkce.code_verifier.size(), 43u);
    EXPECT_EQ(pkce.code_challenge.size(), 43u);
    EXPECT_TRUE(only_chars(pkce.code_verifier, kBase64Url)) << pkce.code_verifier;
    EXPECT_TRUE(only_chars(pkce.code_challenge, kBase64Url)) << pkce.code_challenge;
    EXPECT_EQ(pkce.code_challenge, PkceChallenge::challenge_of(pkce.code_verifier));
    EXPECT_EQ(pkce.code_challenge_method, "S256");
    seen.insert(pkce.code_verifier);
  }
  // A set drops repeats, so 20 entries mean that no verifier came up twice.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(PkceChallenge::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(StateToken, IsTwoVersion4UuidsInLowercaseHex) {
  const auto a = random_state_token();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_TRUE(only_chars(a, "0123456789abcdef")) << a;
  // Version nibble and variant bits of both UUIDs.
  for (std::size_t base : {0u, 32u}) {
    // Each UUID fills 32 digits without dashes. Digit 12 holds the version and digit 16 starts
    // with the variant bits 10, which leaves 8, 9, a or b. For the second UUID these are positions
    // 44 and 48.
    EXPECT_EQ(a[base + 12], '4');
    EXPECT_NE(std::string_view("89ab").find(a[base + 16]), std::string_view::npos) << a;
  }
  EXPECT_NE(a, random_state_token());
}

TEST(ConstantTimeEq, ComparesLengthAndEveryByte) {
  struct Case {
    std::string_view a, b;
    // A shared prefix is not enough, as "abc" against "ab" shows. Two empty strings also count as
    // different, unlike with ==, so a missing value cannot match another missing one.
    bool equal;
  } cases[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
               {"", "", false},      {"x", "", false},      {"\0a", "\0b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(constant_time_eq(c.a, c.b), c.equal);
  }
}

TEST(EncodeComponent, KeepsUnreservedAndEscapesEveryOtherByteInUpperHex) {
  EXPECT_EQ(encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_component("brindlecrest://auth/callback"), "brindlecrest%3A%2F%2Fauth%2Fcallback");
  // A space becomes %20 and a literal plus %2B, because form decoding would read a bare plus as a
  // space. The last character is two bytes in UTF-8 and each is escaped by itself.
  EXPECT_EQ(encode_component("a b+\xC3\xA9"), "a%20b%2B%C3%A9");
}

TEST(AuthorizationUrl, HasOneSlashAfterTheBaseAndTheEncodedValuesInOrder) {
  // The '-' and '_' in the challenge must come through unescaped. The verifier does not appear in
  // the expected address; only the challenge travels through the browser.
  PkceChallenge pkce{"verifier", "CHALLENGE-_x", "S256"};
  const std::string expected =
      "https://portal.test/auth/login?client_id=brindlecrest-desktop&response_type=code&code_challenge=CHALLENGE-_x"
      "&code_challenge_method=S256&state=0123abcd&redirect_uri=brindlecrest%3A%2F%2Fauth%2Fcallback";
  for (std::string_view base : {"https://portal.test", "https://portal.test/", "https://portal.test///"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(authorization_url(base, pkce, "0123abcd"), expected);
  }
}

TEST(PendingLogin, ExpiresOnlyAfterMoreThanTenMinutes) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  const PendingLogin login{"v", "s", start};
  // Exactly 600 seconds still counts as valid; one nanosecond more does not.
  EXPECT_FALSE(login.is_expired(start + std::chrono::seconds(600)));
  EXPECT_TRUE(login.is_expired(start + std::chrono::seconds(600) + std::chrono::nanoseconds(1)));
}

TEST(CallbackLink, AcceptsTheCallbackUnderEitherSpellingOfThePath) {
  // Depending on the spelling, a URL parser sees "auth" as the host or as the start of the path.
  // The list covers both, along with an optional trailing slash, a bare host, a foreign host
  // before the full path, and a scheme in capitals.
  for (std::string_view link :
       {"brindlecrest://auth/callback?code=c&state=s", "brindlecrest://auth/callback/?code=c&state=s",
        "brindlecrest://auth?code=c&state=s", "brindlecrest://auth/?code=c&state=s",
        "brindlecrest://other/auth/callback?code=c&state=s", "BRINDLECREST://auth/callback?code=c&state=s",
        "brindlecrest:/auth/callback?code=c&state=s"}) {
    SCOPED_TRACE(link);
    auto params = parse_callback_link(link);
    ASSERT_TRUE(params) << params.error().display();
    EXPECT_EQ(params->code, "c");
    EXPECT_EQ(params->state, "s");
  }
}

TEST(CallbackLink, RefusesOtherSchemesPathsAndTextThatIsNoUrl) {
  // The https case has the right host and path, so its error shows that the scheme is judged by
  // itself. The last case has no slashes, hence no host and a path without a leading slash.
  struct Case {
    std::string_view link;
    std::string_view error;
  } cases[] = {
      {"https://auth/callback?code=c", "Invalid scheme: expected 'brindlecrest', got 'https'"},
      {"brindlecrest://other/callback?code=c",
       R"(Invalid deep link path: expected auth/callback, got host=Some("other") path=/callback)"},
      {"brindlecrest://auth/login/",
       R"(Invalid deep link path: expected auth/callback, got host=Some("auth") path=/login/)"},
      {"brindlecrest:callback", "Invalid deep link path: expected auth/callback, got host=None path=callback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto params = parse_callback_link(c.link);
    ASSERT_FALSE(params);
    EXPECT_EQ(params.error().display(), c.error);
  }
  auto not_url = parse_callback_link("not a url");
  ASSERT_FALSE(not_url);
  EXPECT_EQ(not_url.error().kind, CallbackLinkError::Kind::NotUrl);
  // Only the prefix is pinned, which leaves the wording of the detail after it free.
  EXPECT_TRUE(not_url.error().display().starts_with("Invalid deep link URL: ")) << not_url.error().display();
}

TEST(CallbackLink, ReadsTheQueryAsFormDataWithTheLastValueWinning) {
  // The second code replaces "first". In "sec%2Bond+part" the bare plus turns into a space and %2B
  // into a plus; undoing the escapes before the pluses would give "sec ond part" instead.
  auto params = parse_callback_link(
      "brindlecrest://auth/callback?code=first&other=x&code=sec%2Bond+part&state=&error=access_denied"
      "&error_description=User%20said%20no");
  ASSERT_TRUE(params) << params.error().display();
  EXPECT_EQ(params->code, "sec+ond part");
  EXPECT_EQ(params->state, "");
  EXPECT_EQ(params->error, "access_denied");
  EXPECT_EQ(params->error_description, "User said no");
  // A percent sign without two hex digits after it stays as it is.
  EXPECT_EQ(form_decode("100%"), "100%");
  // The byte FF is never valid UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brindlecrest::desktop::auth
