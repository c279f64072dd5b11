/*
 * Checks AuthApiClient over HTTP against a FakePortal whose handler each test chooses, and
 * decode_body_text directly. Most tests set an answer, run one client coroutine to its end with
 * run(), and then check the result, the requests the portal recorded, or both. The error kinds
 * matter beyond the client: AuthService::restore_session deletes the stored credential on
 * SessionExpired and keeps it on the others.
 */
#include "desktop/auth/api_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "auth_test_support.hpp"
#include "fake_portal.hpp"

namespace brindlecrest::desktop::auth {
namespace {

using testing::FakePortal;
using testing::PortalRequest;
using testing::PortalResponse;
using testing::run;
using AuthKind = AuthError::Kind;

// Whole seconds since the epoch, the unit in which expires_at is compared below.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Fixed code, verifier and redirect address, so the tests differ only in the portal's answer and
// the expected body can be written out in full.
core::Result<dto::TokenExchangeResponse, AuthError> exchange_with(AuthApiClient& client, const std::string& base) {
  return run(client.exchange_code(base, "the-code", "the-verifier", "brindlecrest://auth/callback"));
}

TEST(AuthApiClient, ExchangeSendsTheTokenRequestOnceToTheTokenPath) {
  FakePortal portal([](const PortalRequest&) { return PortalResponse{200, testing::token_answer("t1", "u1", 99)}; });
  AuthApiClient client;
  // The two extra slashes must vanish: the target checked below is "/api/auth/token" with a single
  // leading slash.
  auto got = exchange_with(client, portal.base_url() + "//");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->token, "t1");
  EXPECT_EQ(got->user.id, "u1");
  EXPECT_EQ(got->user.name, "Ann");
  EXPECT_EQ(got->expires_at, 99);

  const auto requests = portal.requests();
  // Exactly one request: a code can be used once, so a successful exchange must not be repeated.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/token");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // No bearer token exists yet at this point, so the header must be absent, which reads as an
  // empty string.
  EXPECT_EQ(requests[0].header("authorization"), "");
  EXPECT_EQ(requests[0].body,
            R"({"grant_type":"authorization_code","client_id":"brindlecrest-desktop","code":"the-code",)"
            R"("code_verifier":"the-verifier","redirect_uri":"brindlecrest://auth/callback"})");
}

TEST(AuthApiClient, ExchangeFallsBackToTheDesktopTokenPathOnceAfterA404) {
  FakePortal portal([](const PortalRequest& r) {
    // Only the desktop path answers 200, so the exchange can succeed only by trying the second
    // path after the 404.
    if (r.target == "/api/auth/desktop/token") return PortalResponse{200, testing::token_answer("t2", "u2", 5)};
    return PortalResponse{404, "no"};
  });
  AuthApiClient client;
  auto got = exchange_with(client, portal.base_url());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->token, "t2");
  EXPECT_EQ(portal.requests().size(), 2u);
  // The second attempt has to carry the same code and verifier as the first.
  EXPECT_EQ(portal.requests()[1].body, portal.requests()[0].body);

  // With a 404 on both paths the client gives up after the second and reports the status.
  portal.set_handler([](const PortalRequest&) { return PortalResponse{404, "no"}; });
  auto twice = exchange_with(client, portal.base_url());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), AuthError::code_exchange_rejected("Server responded with status 404 Not Found"));
  // The portal's record keeps growing across set_handler: 2 requests from the first exchange and 2
  // from this one.
  EXPECT_EQ(portal.requests().size(), 4u);
}

// The answer uses "access_token" and "user_profile", leaves out the name and the expiry, and adds
// a field that must be ignored.
TEST(AuthApiClient, ExchangeReadsEitherSpellingAndDefaultsTheExpiry) {
  FakePortal portal([](const PortalRequest&) {
    return PortalResponse{200, R"({"access_token":"t3","user_profile":{"id":"u3","email":"e"},"extra":1})"};
  });
  AuthApiClient client;
  const auto before = unix_now();
  auto got = exchange_with(client, portal.base_url());
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->token, "t3");
  EXPECT_EQ(got->user.name, std::nullopt);
  // The default expiry is the current time plus 2592000 s, which is 30 days of 86400 s. The clock
  // may tick during the exchange, so readings from before and after bound it: with 1000 and 1001,
  // both 2593000 and 2593001 pass.
  EXPECT_GE(got->expires_at, before + 2592000);
  EXPECT_LE(got->expires_at, unix_now() + 2592000);
}

// 400 and 401 quote the portal's body, the other 3xx and 4xx statuses here give only the status
// line, and 5xx becomes PortalUnavailable. The Latin-1 case expects byte E9 to come out as UTF-8
// C3 A9, and 399 shows the text used for a status without a standard name.
TEST(AuthApiClient, ExchangeClassifiesEveryAnswer) {
  struct Case {
    std::string name;
    PortalResponse answer;
    AuthError error;
  } cases[] = {
      {"400 with its body",
       {400, "code reused", "text/plain"},
       AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: code reused")},
      {"401 without a body",
       {401, "", "text/plain"},
       AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: ")},
      {"401 in latin-1",
       {401, "caf\xE9", "text/plain; charset=ISO-8859-1"},
       AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: caf\xC3\xA9")},
      {"403", {403, "nope"}, AuthError::code_exchange_rejected("Server responded with status 403 Forbidden")},
      {"302, not followed", {302, ""}, AuthError::code_exchange_rejected("Server responded with status 302 Found")},
      {"409", {409, ""}, AuthError::code_exchange_rejected("Server responded with status 409 Conflict")},
      {"399", {399, ""}, AuthError::code_exchange_rejected("Server responded with status 399 <unknown status code>")},
      {"500", {500, ""}, AuthError::portal_unavailable()},
      {"503", {503, ""}, AuthError::portal_unavailable()},
  };
  // A placeholder: each case installs its own handler before its request.
  FakePortal portal([](const PortalRequest&) { return PortalResponse{}; });
  AuthApiClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler owns a copy of the answer, so it does not depend on the loop variable.
    portal.set_handler([answer = c.answer](const PortalRequest&) { return answer; });
    auto got = exchange_with(client, portal.base_url());
    ASSERT_FALSE(got);
    // Compares the whole error, so a change in the wording of a message fails here too.
    EXPECT_EQ(got.error(), c.error) << got.error().display();
  }
}

// Every answer has status 200, so only the body can cause the refusal.
TEST(AuthApiClient, ExchangeRefusesMalformedAnswers) {
  const std::string user = R"("user":{"id":"u","email":"e"})";
  // In order: both token spellings at once, an expiry given as a string, a fractional expiry, text
  // after the object, a user without an email, a null token, and an empty body.
  const std::string bodies[] = {
      R"({"token":"a","access_token":"b",)" + user + "}",
      R"({"token":"a",)" + user + R"(,"expires_at":"5"})",
      R"({"token":"a",)" + user + R"(,"expires_at":1.5})",
      R"({"token":"a",)" + user + "} x",
      R"({"token":"a","user":{"id":"u"}})",
      R"({"token":null,)" + user + "}",
      "",
  };
  FakePortal portal([](const PortalRequest&) { return PortalResponse{}; });
  AuthApiClient client;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    portal.set_handler([body](const PortalRequest&) { return PortalResponse{200, body}; });
    auto got = exchange_with(client, portal.base_url());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, AuthKind::CodeExchangeRejected);
    // Only the prefix is fixed; what follows may vary with the parser's own message.
    EXPECT_TRUE(got.error().text.starts_with("Malformed response: ")) << got.error().text;
  }
  // The accepted counterpart: a null name counts as no name, and a blank after the object is
  // allowed where the "x" above was not.
  portal.set_handler([](const PortalRequest&) {
    return PortalResponse{200, R"({"token":"a","user":{"id":"u","email":"e","name":null}} )"};
  });
  EXPECT_TRUE(exchange_with(client, portal.base_url()));
}

TEST(AuthApiClient, VerifySendsTheBearerTokenAndAnswersThePortalsUser) {
  // The handler checks the request itself: a wrong method, path or token gets a 400 with no user
  // in it, and the test fails at its ASSERT.
  FakePortal portal([](const PortalRequest& r) {
    if (r.method != "GET" || r.target != "/api/auth/desktop/session" || r.header("authorization") != "Bearer tok")
      return PortalResponse{400, ""};
    return PortalResponse{200, R"({"user":{"id":"u9","email":"new@example.com","name":"New"},"expires_at":7})"};
  });
  AuthApiClient client;
  auto user = run(client.verify_session(portal.base_url() + "/", "tok"));
  ASSERT_TRUE(user) << user.error().display();
  // The call passes only a token, so this user can come only from the portal's answer.
  EXPECT_EQ(user->id, "u9");
  EXPECT_EQ(user->name, "New");
}

// A 200 whose body lacks the expiry or is not JSON counts as SessionExpired, just like a refusal,
// so restore_session would purge the credential. A 502 must stay PortalUnavailable, or a short
// outage would sign users out.
TEST(AuthApiClient, VerifyClassifiesEveryAnswer) {
  struct Case {
    PortalResponse answer;
    AuthKind kind;
  } cases[] = {
      {{401, ""}, AuthKind::SessionExpired},
      {{403, ""}, AuthKind::SessionExpired},
      {{404, ""}, AuthKind::SessionExpired},
      {{410, ""}, AuthKind::SessionExpired},
      {{502, ""}, AuthKind::PortalUnavailable},
      {{200, R"({"user":{"id":"u","email":"e"}})"}, AuthKind::SessionExpired},  // expiry missing
      {{200, "not json"}, AuthKind::SessionExpired},
  };
  FakePortal portal([](const PortalRequest&) { return PortalResponse{}; });
  AuthApiClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    portal.set_handler([answer = c.answer](const PortalRequest&) { return answer; });
    auto got = run(client.verify_session(portal.base_url(), "tok"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
  }
}

// Exchange and verification must report Network with some text, which is what keeps a stored
// session in place while the user is offline.
TEST(AuthApiClient, AnUnreachablePortalIsANetworkFailureExceptForLogout) {
  AuthApiClient client;
  const auto base = testing::unreachable_base_url();
  auto exchanged = exchange_with(client, base);
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().kind, AuthKind::Network);
  EXPECT_FALSE(exchanged.error().text.empty());
  auto verified = run(client.verify_session(base, "tok"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, AuthKind::Network);
  // Gives no result to check; the test is that it comes back. AuthService::logout relies on this
  // to go on and delete the credential.
  run(client.logout(base, "tok"));  // returns, and nothing to fail
}

// The 500 and its body must have no effect, and a single recorded request shows that the logout is
// not retried.
TEST(AuthApiClient, LogoutPostsTheBearerTokenWithoutABody) {
  FakePortal portal([](const PortalRequest&) { return PortalResponse{500, "ignored"}; });
  AuthApiClient client;
  run(client.logout(portal.base_url(), "tok"));
  const auto requests = portal.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/desktop/logout");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, "");
}

TEST(AuthApiClient, ATimedOutRequestIsANetworkFailure) {
  std::promise<void> release;
  // A shared future can be copied, which lets the handler hold its own copy and wait on it.
  auto released = release.get_future().share();
  FakePortal portal([released](const PortalRequest&) {
    released.wait();
    return PortalResponse{200, ""};
  });
  // The handler does not answer until released, so only the client's 200 ms limit can end this
  // call.
  AuthApiClient client(std::chrono::milliseconds(200));
  auto got = run(client.verify_session(portal.base_url(), "tok"));
  // Must come before the ASSERT, which leaves the test when it fails: portal is destroyed before
  // release, and its handler could then still be waiting.
  release.set_value();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, AuthKind::Network);
}

TEST(BodyText, DecodesByByteOrderMarkThenCharset) {
  // The UTF-8 mark wins over the declared charset and is itself removed from the text.
  EXPECT_EQ(decode_body_text("\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1"), "hi");
  // The length 6 is given because the UTF-16 text contains zero bytes, which would otherwise cut
  // the string short. FF FE marks little-endian order.
  EXPECT_EQ(decode_body_text(std::string("\xFF\xFEh\0i\0", 6), ""), "hi");
  // The charset name may be quoted, and "latin1" works as another name for ISO-8859-1.
  EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; charset=\"latin1\""), "caf\xC3\xA9");
  // With no mark and no charset the text is read as UTF-8, and the invalid byte FF becomes the
  // replacement character U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(decode_body_text("bad \xFF", "text/plain"), "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace brindlecrest::desktop::auth
