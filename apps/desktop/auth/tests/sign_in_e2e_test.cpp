// The whole sign-in against a portal on 127.0.0.1 that speaks the portal's wire format: the
// browser's page, the code exchange with its PKCE check, the session check and sign-out, with
// the real client, the sealed store and the deep-link handler.

#include <gtest/gtest.h>

#include <atomic>

#include "auth_test_support.hpp"
#include "core/json/value.hpp"
#include "desktop/auth/service.hpp"
#include "fake_portal.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::auth {
namespace {

namespace fs = std::filesystem;
using testing::run;

// The portal, the codec, the data folder and the pending-login slot belong to the fixture, not to
// the service. A test can therefore drop one AuthService, start another and find the same sealed
// file and the same portal sessions.
class SignInE2E : public ::testing::Test {
 protected:
  brindlecrest::testing::TempDir tmp;
  testing::SignInPortal portal;
  // Members are initialised in declaration order and this one reads tmp, so it has to stay below
  // it.
  std::shared_ptr<const storage::SecretCodec> codec = testing::machine_codec_in(tmp / "machine");
  // Time stands still unless a test adds to this value. The service reads it through a lambda, so
  // a change shows at its next clock call.
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
  std::vector<std::string> browser;  // the addresses the system browser was asked to open
  core::async::CancellationToken stopping;
  testing::RecordedAuthEvents events;
  PendingLoginSlot slot;

  // One start of the application: a fresh service over the same data folder.
  std::unique_ptr<AuthService> start_app() {
    AuthServiceOptions options;
    // Recording the address and answering Ok stands in for a real browser. Both lambdas capture
    // this, so a service must not outlive the fixture; the tests keep theirs in a local variable.
    options.opener = [this](const std::string& url) -> core::Result<void, BrowserOpenError> {
      browser.push_back(url);
      return core::Ok;
    };
    options.steady_clock = [this] { return steady; };
    return std::make_unique<AuthService>(portal.base_url(),
                                         std::make_shared<CredentialStore>(tmp / "data" / "credentials", codec),
                                         std::make_shared<AuthApiClient>(), options);
  }
  // A throwaway store over the same folder and codec is built only to ask for the path, which
  // keeps the naming of the file in one place.
  fs::path session_file() { return CredentialStore(tmp / "data" / "credentials", codec).path_of(kSessionKey); }
  // The tests read events and the portal's counters straight after this call, so the handler has
  // to have run to its end by then.
  void deliver(AuthService& app, const std::string& link) {
    run(app.handle_deep_link(slot, stopping, events, link));
  }
};

TEST_F(SignInE2E, TheDeepLinkCompletesTheSignInAndARestartRestoresIt) {
  auto app = start_app();
  ASSERT_TRUE(app->start_login(slot));
  ASSERT_EQ(browser.size(), 1u);
  deliver(*app, portal.visit(browser.back()));

  // The guard on empty() matters because the message indexes the first error, and a run with
  // neither an update nor an error has none.
  ASSERT_EQ(events.updates().size(), 1u) << (events.errors().empty() ? "" : events.errors()[0]);
  EXPECT_NE(events.updates()[0].find(R"("is_authenticated":true,"user":{"id":"user-1")"), std::string::npos);
  EXPECT_EQ(events.updates()[0].find("tok-"), std::string::npos) << "the token never reaches the front end";
  EXPECT_TRUE(app->get_state().is_authenticated);
  EXPECT_TRUE(fs::exists(session_file()));

  // The next start is signed out until the front end asks for the restore.
  app = start_app();
  EXPECT_FALSE(app->get_state().is_authenticated);
  auto restored = run(app->restore_session());
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_TRUE(restored->is_authenticated);
  EXPECT_EQ(restored->user->email, "user-1@example.com");
  // The one check comes from restore_session; the sign-in before it caused none.
  EXPECT_EQ(portal.checks(), 1u);
  // The new service made no exchange itself, so this token can only have come from the sealed
  // file.
  EXPECT_EQ(app->current_token(), "tok-code-1");
}

TEST_F(SignInE2E, OfTwoIdenticalLinksExactlyOneReachesTheExchange) {
  auto app = start_app();
  ASSERT_TRUE(app->start_login(slot));
  const std::string link = portal.visit(browser.back());
  // Both tasks share one slot and may overlap. Whichever takes the pending login first goes on to
  // the exchange, and the test does not care which one that is.
  auto first = testing::runtime().spawn(app->handle_deep_link(slot, stopping, events, link));
  auto second = testing::runtime().spawn(app->handle_deep_link(slot, stopping, events, link));
  // Both tasks are joined before any counter is read, otherwise the loser's error might not be
  // recorded yet.
  ASSERT_TRUE(first.join_blocking());
  ASSERT_TRUE(second.join_blocking());

  EXPECT_EQ(portal.exchanges(), 1u);
  EXPECT_EQ(events.updates().size(), 1u);
  EXPECT_EQ(events.errors(), std::vector<std::string>{"No pending authentication session found"});

  // Replayed later, the link finds nothing to complete.
  deliver(*app, link);
  EXPECT_EQ(portal.exchanges(), 1u);
  EXPECT_EQ(events.errors().back(), "No pending authentication session found");
}

TEST_F(SignInE2E, ALateOrTamperedLinkIsRefusedWithoutAnExchange) {
  auto app = start_app();
  ASSERT_TRUE(app->start_login(slot));
  std::string link = portal.visit(browser.back());
  std::string tampered = link;
  // A final '0' becomes '1' and any other character becomes '0', so the link is sure to differ.
  // The mismatch reported below shows that the change lands in the state value.
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  deliver(*app, tampered);
  EXPECT_EQ(events.errors().back(), "State mismatch: CSRF validation failed");

  // One second past the limit of 600. The untouched link now fails as expired and not as "No
  // pending", so the tampered link did not use up the pending login.
  steady += std::chrono::seconds(601);
  deliver(*app, link);
  EXPECT_EQ(events.errors().back(), "Authentication session expired (10-minute TTL exceeded)");
  EXPECT_EQ(portal.exchanges(), 0u);
  EXPECT_TRUE(events.updates().empty());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(SignInE2E, SignOutRevokesTheSessionAndRemovesTheSealedFile) {
  auto app = start_app();
  ASSERT_TRUE(app->start_login(slot));
  deliver(*app, portal.visit(browser.back()));
  // Without this, the check for a missing file after the logout would also pass if none had ever
  // been written.
  ASSERT_TRUE(fs::exists(session_file()));

  ASSERT_TRUE(run(app->logout()));
  EXPECT_EQ(portal.logouts(), 1u);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(app->get_state().is_authenticated);

  app = start_app();
  auto restored = run(app->restore_session());
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->is_authenticated);
  // With the file gone there is no token to ask about, so the restore ends without a call to the
  // portal.
  EXPECT_EQ(portal.checks(), 0u);
}

TEST_F(SignInE2E, ASessionThePortalRevokedMeanwhileIsPurgedAtTheNextStart) {
  auto app = start_app();
  ASSERT_TRUE(app->start_login(slot));
  deliver(*app, portal.visit(browser.back()));
  // Revoked elsewhere (another device signed out), while this copy keeps its file.
  AuthApiClient other;
  // This client has no store, so the session ends at the portal while the sealed file stays on
  // disk.
  run(other.logout(portal.base_url(), "tok-code-1"));

  app = start_app();
  auto restored = run(app->restore_session());
  // A revoked session is a successful restore with a signed-out state, not an error.
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->is_authenticated);
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace brindlecrest::desktop::auth
