/*
 * Drives the auth service through starting, completing, cancelling, restoring and ending a
 * sign-in, with a scripted portal, browser and clock but a real credential store on disk. The
 * fixture's browser opener records each address, and tests read the state parameter back from it
 * to build the link that completes the sign-in. Outcomes are checked in the returned state, the
 * service's memory, the session file and the list of portal calls. The pending sign-in lives in a
 * slot the test owns and passes in, so it can be inspected under the slot's mutex.
 */
#include "desktop/auth/service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "auth_test_support.hpp"
#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::auth {
namespace {

namespace fs = std::filesystem;
using testing::run;
using core::log::Level;

constexpr std::int64_t kNow = 1'800'000'000;  // in Unix seconds: the tests' expiries lie around it

// The portal as the service sees it, scripted per test.
class FakeApi final : public AuthApi {
 public:
  // Evaluated anew on each call, so a test can replace the answer between two steps and the next
  // call uses it.
  std::function<core::Result<dto::TokenExchangeResponse, AuthError>()> exchange_answer = [] {
    return dto::TokenExchangeResponse{"tok", kNow + 3600, {"u1", "a@example.com", "Ann", std::nullopt}};
  };
  std::function<core::Result<dto::DesktopUser, AuthError>()> verify_answer = [] {
    return dto::DesktopUser{"u1", "a@example.com", "Ann", std::nullopt};
  };
  // The coroutines may run on the runtime's threads while the test reads the list, so record() and
  // seen() take this lock. Tests clear `calls` directly only between runs.
  std::mutex mu;
  std::vector<std::string> calls;  // "exchange code verifier", "verify token", "logout token"

  boost::asio::awaitable<core::Result<dto::TokenExchangeResponse, AuthError>> exchange_code(
      std::string, std::string code, std::string verifier, std::string redirect) override {
    // Recorded before the answer is produced, so a call that fails is listed too. The first
    // argument is left out of the text.
    record("exchange " + code + " " + verifier + " " + redirect);
    co_return exchange_answer();
  }
  boost::asio::awaitable<core::Result<dto::DesktopUser, AuthError>> verify_session(std::string,
                                                                                   std::string token) override {
    record("verify " + token);
    co_return verify_answer();
  }
  boost::asio::awaitable<void> logout(std::string, std::string token) override {
    record("logout " + token);
    co_return;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return calls;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

class Events final : public AuthEvents {
 public:
  std::vector<dto::AuthStateDto> updates;
  std::vector<std::string> errors;
  std::optional<AuthEventError> undelivered;  // set: updates do not reach the front end
  core::Result<void, AuthEventError> session_updated(const dto::AuthStateDto& s) override {
    // A failed delivery is not added to `updates`, so that list holds just what arrived.
    if (undelivered) return core::Err(*undelivered);
    updates.push_back(s);
    return core::Ok;
  }
  void error(std::string_view m) override { errors.emplace_back(m); }
};

class AuthServiceTest : public ::testing::Test {
 public:
  brindlecrest::testing::TempDir tmp;
  std::shared_ptr<CredentialStore> store =
      std::make_shared<CredentialStore>(tmp / "credentials", testing::machine_codec_in(tmp / "machine"));
  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  // Moves only when a test moves it, which makes the time limit exact to test.
  std::chrono::steady_clock::time_point steady_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> opened;
  std::optional<BrowserOpenError> opener_failure;
  // Built from `store` and `api`, so it must stay below them. The callbacks from options() hold
  // `this` and read the other members when called, so a test can change those afterwards.
  AuthService service{"https://portal.test/", store, api, options()};
  PendingLoginSlot slot;

  AuthService::Options options() {
    return {[this](const std::string& url) -> core::Result<void, BrowserOpenError> {
              // A failure returns before the address is recorded, so `opened` lists successful
              // openings only.
              if (opener_failure) return core::Err(*opener_failure);
              opened.push_back(url);
              return core::Ok;
            },
            [this] { return steady_now; }};
  }

  // The state of the last sign-in the browser was sent to.
  std::string started_state() {
    // Needs an earlier successful start, because back() on an empty vector is undefined.
    const std::string& url = opened.back();
    // Seven is the length of "&state=". In "a?b=1&state=xy&c=2" the match is at 5, the value
    // starts at 12 and ends before the "&" at 14, giving "xy".
    const auto at = url.find("&state=") + 7;
    return url.substr(at, url.find('&', at) - at);
  }
  std::string link(const std::string& query) { return "brindlecrest://auth/callback?" + query; }
  core::Result<dto::AuthStateDto, DeepLinkError> complete(const std::string& l) {
    return run(service.complete_login(slot, l));
  }
  // A failed ASSERT returns from this helper only; the calling test carries on with the failure
  // recorded.
  void store_session(const dto::DesktopAuthSession& s) { ASSERT_TRUE(store->save(kSessionKey, s.to_json())); }
  fs::path session_file() { return store->path_of(kSessionKey); }
};

TEST_F(AuthServiceTest, StartOpensTheSignInPageAndRemembersOnePendingSignIn) {
  auto reply = service.start_login(slot);
  ASSERT_TRUE(reply);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(reply->url, opened[0]);
  EXPECT_TRUE(reply->url.starts_with("https://portal.test/auth/login?client_id=brindlecrest-desktop&"));
  std::lock_guard lock(slot.mu);
  ASSERT_TRUE(slot.login);
  EXPECT_EQ(slot.login->state, started_state());
  // The page carries just the challenge derived from the verifier. The verifier itself stays in
  // the slot until the exchange.
  EXPECT_NE(reply->url.find("code_challenge=" + PkceChallenge::challenge_of(slot.login->code_verifier) + "&"),
            std::string::npos);
}

TEST_F(AuthServiceTest, ABrowserThatCannotOpenLeavesNoPendingSignIn) {
  opener_failure = BrowserOpenError::exited(platform::ExitStatus{.code = 4, .signal = std::nullopt});
  core::log::ScopedCapture logs(Level::kWarn);
  auto reply = service.start_login(slot);
  ASSERT_FALSE(reply);
  // The opener's error reaches the caller unchanged, and its exit code 4 appears in the log line
  // below.
  EXPECT_EQ(reply.error(), *opener_failure);
  EXPECT_TRUE(logs.contains(Level::kWarn,
                            "Failed to open system browser: xdg-open could not open the address (exit code: 4)"));
  std::lock_guard lock(slot.mu);
  EXPECT_FALSE(slot.login);
}

TEST_F(AuthServiceTest, TheLinkCompletesTheSignInAndSealsTheSession) {
  ASSERT_TRUE(service.start_login(slot));
  std::string verifier;
  {
    // The inner scope releases the slot before the service works on it again in complete().
    std::lock_guard lock(slot.mu);
    verifier = slot.login->code_verifier;
  }
  // With two code parameters the last one counts, as the recorded exchange of "second" shows.
  auto state = complete(link("code=first&code=second&state=" + started_state()));
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_TRUE(state->is_authenticated);
  EXPECT_EQ(state->user->id, "u1");
  EXPECT_EQ(state->expires_at, kNow + 3600);
  // Comparing the whole list also proves that there was one exchange and no verify call.
  EXPECT_EQ(api->seen(), std::vector<std::string>{"exchange second " + verifier + " brindlecrest://auth/callback"});

  auto stored = store->load(kSessionKey);
  ASSERT_TRUE(stored && *stored);
  // Fixes the stored layout, including the field order and the explicit null for a missing avatar.
  // The expiry is 1800000000 + 3600.
  EXPECT_EQ(**stored, R"({"token":"tok","user":{"id":"u1","email":"a@example.com","name":"Ann","avatar_url":null},)"
                      R"("expires_at":1800003600})");
  // Compared as JSON text, which covers all the written fields at once.
  EXPECT_EQ(core::json::write_text(service.get_state()), core::json::write_text(*state));
  EXPECT_EQ(service.current_token(), "tok");
  std::lock_guard lock(slot.mu);
  EXPECT_FALSE(slot.login) << "a completed sign-in cannot be completed twice";
}

// A pending sign-in outlives each refused link here except the portal error that carries its own
// state. A link that does not know the state therefore cannot end a sign-in the user is still busy
// with.
TEST_F(AuthServiceTest, RefusedLinksSayWhyAndKeepOrDropThePendingSignIn) {
  struct Case {
    std::string name;
    std::string link;  // "{state}" stands for the pending sign-in's state
    // Empty means that only the prefix of the message is compared, as for the link ending in an
    // incomplete percent escape. Among the others, "+" decodes to a space and a blank value counts
    // as missing, while an error description that is present but empty is still used in place of
    // the error code.
    std::string error;
    bool pending_after;
  } cases[] = {
      {"no url", "brindlecrest://auth/callback?code=%", "", true},
      {"wrong path", "brindlecrest://auth/elsewhere?code=c&state={state}",
       R"(Invalid deep link path: expected auth/callback, got host=Some("auth") path=/elsewhere)", true},
      {"no code", link("state={state}"), "Missing authorization code in deep link", true},
      {"blank code", link("code=+&state={state}"), "Missing authorization code in deep link", true},
      {"empty state", link("code=c&state="), "Missing state parameter in deep link", true},
      {"other state", link("code=c&state={state}x"), "State mismatch: CSRF validation failed", true},
      {"portal error, other state", link("error=access_denied&state=nope"),
       "Portal authentication error: access_denied", true},
      {"portal error, empty description", link("error=denied&error_description="),
       "Portal authentication error: ", true},
      {"portal error, blank, then no code", link("error=+&state={state}"), "Missing authorization code in deep link",
       true},
      {"portal error, its state", link("error=denied&error_description=Said+no&state={state}"),
       "Portal authentication error: Said no", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own sign-in, which replaces the one the case before may have left
    // pending.
    ASSERT_TRUE(service.start_login(slot));
    std::string l = c.link;
    // The marker "{state}" is seven characters long. Links without it are used as written.
    if (auto at = l.find("{state}"); at != std::string::npos) l.replace(at, 7, started_state());
    auto got = complete(l);
    ASSERT_FALSE(got);
    const std::string text = got.error().display();
    if (c.error.empty()) EXPECT_TRUE(text.starts_with("Invalid deep link URL: ")) << text;
    else EXPECT_EQ(text, c.error);
    std::lock_guard lock(slot.mu);
    EXPECT_EQ(slot.login.has_value(), c.pending_after);
  }
  // Refusal happens before the portal is asked, so none of these links can spend a code.
  EXPECT_TRUE(api->seen().empty());
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(AuthServiceTest, AfterATamperedLinkTheRightOneStillSucceeds) {
  ASSERT_TRUE(service.start_login(slot));
  std::string bad = started_state();
  // Changes one character and keeps the length: an 'a' becomes 'b' and anything else becomes 'a',
  // so the result is sure to differ.
  bad[5] = bad[5] == 'a' ? 'b' : 'a';
  EXPECT_EQ(complete(link("code=c&state=" + bad)).error().display(), "State mismatch: CSRF validation failed");
  EXPECT_TRUE(complete(link("code=c&state=" + started_state())));
}

TEST_F(AuthServiceTest, OnlyTheLatestStartIsAccepted) {
  ASSERT_TRUE(service.start_login(slot));
  const std::string first = started_state();
  ASSERT_TRUE(service.start_login(slot));
  // The second start replaced the first state in the slot. The mismatch leaves the newer sign-in
  // pending, so its own link still works.
  EXPECT_EQ(complete(link("code=c&state=" + first)).error().display(), "State mismatch: CSRF validation failed");
  EXPECT_TRUE(complete(link("code=c&state=" + started_state())));
}

TEST_F(AuthServiceTest, TheTenMinuteLimitIsCheckedWhenTheLinkArrives) {
  ASSERT_TRUE(service.start_login(slot));
  // Exactly 600 seconds is still accepted; one millisecond more, tried below, is not. The second
  // sign-in's age counts from its own start, not from the first one's.
  steady_now += std::chrono::seconds(600);
  EXPECT_TRUE(complete(link("code=c&state=" + started_state())));

  ASSERT_TRUE(service.start_login(slot));
  steady_now += std::chrono::seconds(600) + std::chrono::milliseconds(1);
  EXPECT_EQ(complete(link("code=c&state=" + started_state())).error().display(),
            "Authentication session expired (10-minute TTL exceeded)");
  // The expired attempt also emptied the slot, so the same link now fails for a different reason.
  EXPECT_EQ(complete(link("code=c&state=" + started_state())).error().display(), "No pending authentication session found");
}

TEST_F(AuthServiceTest, AFailedExchangeConsumesTheSignInAndStoresNothing) {
  api->exchange_answer = [] {
    return core::Result<dto::TokenExchangeResponse, AuthError>(
        core::Err(AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: gone")));
  };
  ASSERT_TRUE(service.start_login(slot));
  // Read once and used for both attempts, so the second fails because the slot is empty and not
  // because the state is wrong.
  const std::string state = started_state();
  EXPECT_EQ(complete(link("code=c&state=" + state)).error().display(),
            "Authorization code exchange rejected: Authorization code invalid, expired, or already used: gone");
  EXPECT_EQ(complete(link("code=c&state=" + state)).error().display(), "No pending authentication session found");
  // Nothing is written until the exchange succeeds, so a failure needs no file removed.
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(service.get_state().is_authenticated);
}

TEST_F(AuthServiceTest, AnExpiryInThePastIsTakenAsThePortalGaveIt) {
  // Both values lie far before the present, so a comparison with the local clock would turn them
  // down. The service keeps them as given and still counts the user as signed in.
  for (const std::int64_t expires_at : {std::int64_t{-1}, std::int64_t{1}}) {
    SCOPED_TRACE(expires_at);
    api->exchange_answer = [expires_at] {
      return core::Result<dto::TokenExchangeResponse, AuthError>(
          dto::TokenExchangeResponse{"old", expires_at, {"u1", "a@example.com", std::nullopt, std::nullopt}});
    };
    ASSERT_TRUE(service.start_login(slot));
    auto state = complete(link("code=c&state=" + started_state()));
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_EQ(state->expires_at, expires_at);
    EXPECT_TRUE(service.get_state().is_authenticated);
    EXPECT_EQ(service.current_token(), "old");
    EXPECT_TRUE(fs::exists(session_file()));
  }
}

TEST_F(AuthServiceTest, TheDeepLinkHandlerAnnouncesTheOutcome) {
  Events events;
  core::async::CancellationToken stopping;
  ASSERT_TRUE(service.start_login(slot));
  // The handler returns nothing, so its result is visible only through the events and the log.
  run(service.handle_deep_link(slot, stopping, events, link("code=c&state=" + started_state())));
  ASSERT_EQ(events.updates.size(), 1u);
  EXPECT_EQ(core::json::write_text(events.updates[0]),
            R"({"is_authenticated":true,"user":{"id":"u1","email":"a@example.com","name":"Ann","avatar_url":null},)"
            R"("expires_at":1800003600})");

  core::log::ScopedCapture logs(Level::kWarn);
  // The first link emptied the slot, so this one fails for want of a pending sign-in before its
  // state matters.
  run(service.handle_deep_link(slot, stopping, events, link("code=c&state=s")));
  EXPECT_EQ(events.errors, std::vector<std::string>{"No pending authentication session found"});
  EXPECT_TRUE(
      logs.contains(Level::kWarn, "Deep link authentication callback failed: No pending authentication session found"));

  // After cancellation the same link is dropped with a warning, and the error count staying at 1
  // shows that the front end is not told.
  stopping.cancel();
  run(service.handle_deep_link(slot, stopping, events, link("code=c&state=s")));
  EXPECT_EQ(events.errors.size(), 1u);
  EXPECT_TRUE(logs.contains(Level::kWarn, "Ignoring deep link callback during shutdown"));
}

TEST_F(AuthServiceTest, AnUpdateThatDoesNotReachTheFrontEndIsLoggedAndTheSessionStays) {
  Events events;
  // Makes the announcement fail after the sign-in itself has succeeded.
  events.undelivered = AuthEventError{AuthEventError::Kind::NotRegistered, "auth:session-updated"};
  core::async::CancellationToken stopping;
  ASSERT_TRUE(service.start_login(slot));
  core::log::ScopedCapture logs(Level::kError);
  run(service.handle_deep_link(slot, stopping, events, link("code=c&state=" + started_state())));
  EXPECT_TRUE(logs.contains(Level::kError,
                            "Failed to emit auth:session-updated: Event auth:session-updated not found in registry!"));
  // A failed announcement is not a failed sign-in: no error event follows, and neither the session
  // in memory nor the file is rolled back.
  EXPECT_TRUE(events.errors.empty());
  EXPECT_TRUE(service.get_state().is_authenticated);
  EXPECT_TRUE(fs::exists(session_file()));
}

TEST_F(AuthServiceTest, CancelDropsThePendingSignInAndTheRegisteredOperation) {
  ASSERT_TRUE(service.start_login(slot));
  const std::string state = started_state();
  core::async::CancellationToken operation;
  // The test keeps its own token and sees the cancellation through it.
  service.set_login_operation(operation);
  core::log::ScopedCapture logs(Level::kInfo);
  service.cancel_pending_login(slot);
  EXPECT_TRUE(operation.is_cancelled());
  EXPECT_TRUE(logs.contains(Level::kInfo, "Desktop login operation cancelled by request"));
  // The link carries the right state, so the refusal comes from the emptied slot.
  EXPECT_EQ(complete(link("code=c&state=" + state)).error().display(), "No pending authentication session found");
}

TEST_F(AuthServiceTest, RestoreWithNothingStoredAsksNoOne) {
  // Captures from the lowest level up, so the empty list below means that not even a trace line
  // was written.
  core::log::ScopedCapture logs(Level::kTrace, "brindlecrest::auth");
  auto state = run(service.restore_session());
  ASSERT_TRUE(state);
  EXPECT_EQ(core::json::write_text(*state), R"({"is_authenticated":false,"user":null,"expires_at":null})");
  EXPECT_TRUE(api->seen().empty());
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(AuthServiceTest, RestoreKeepsThePortalsUserAndTheStoredExpiry) {
  // The user details differ from the portal's answer, and the expiry differs from the default
  // answer's, so each field shows where it came from.
  store_session({"tok", {"u1", "old@example.com", "Old", std::nullopt}, kNow + 60});
  api->verify_answer = [] { return dto::DesktopUser{"u1", "new@example.com", "New", std::nullopt}; };
  auto state = run(service.restore_session());
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(state->user->name, "New");
  // The verify answer carries a user and no expiry, so the stored one stays in force.
  EXPECT_EQ(state->expires_at, kNow + 60);
  EXPECT_EQ(api->seen(), std::vector<std::string>{"verify tok"});
  EXPECT_EQ(core::json::write_text(service.get_state()), core::json::write_text(*state));
  EXPECT_NE((*store->load(kSessionKey))->find("Old"), std::string::npos) << "the stored user is not rewritten";
}

TEST_F(AuthServiceTest, RestorePurgesWhatThePortalNoLongerAccepts) {
  struct Case {
    std::string name;
    std::function<void(AuthServiceTest&)> arrange;
    bool portal_asked;
  } cases[] = {
      {"not a session",
       [](AuthServiceTest& t) {
         // Opens correctly but has no expiry, so it is not a session. It is deleted without asking
         // the portal.
         ASSERT_TRUE(t.store->save(kSessionKey, R"({"token":"t","user":{"id":"u","email":"e"}})"));
       },
       false},
      {"revoked at the portal",
       [](AuthServiceTest& t) {
         t.store_session({"tok", {"u1", "e", std::nullopt, std::nullopt}, kNow + 60});
         // Here the stored session is sound and the portal's refusal alone causes the deletion.
         t.api->verify_answer = [] {
           return core::Result<dto::DesktopUser, AuthError>(core::Err(AuthError::session_expired()));
         };
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls of the case before, so `portal_asked` is judged on this case alone.
    api->calls.clear();
    c.arrange(*this);
    auto state = run(service.restore_session());
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_FALSE(state->is_authenticated);
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(service.get_state().is_authenticated);
    EXPECT_EQ(!api->seen().empty(), c.portal_asked);
  }
}

TEST_F(AuthServiceTest, RestoreKeepsTheFileWhenItCannotBeOpenedOrThePortalIsDown) {
  // Unlike the cases that purge, a file that cannot be opened or a portal that cannot be reached
  // says nothing about whether the session is still valid, so the file must survive both.
  store_session({"tok", {"u1", "e", std::nullopt, std::nullopt}, kNow + 60});
  std::string bytes;
  {
    std::ifstream in(session_file(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string changed = bytes;
  // One flipped bit in the last byte is enough for the store to refuse the file.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  // The temporary stream is flushed and closed at the end of the statement, before the restore
  // reads the file.
  std::ofstream(session_file(), std::ios::binary) << changed;
  auto damaged = run(service.restore_session());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, AuthError::Kind::SecureStorage);
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_TRUE(api->seen().empty());

  // Puts the good bytes back, so the next failure can come only from the network.
  std::ofstream(session_file(), std::ios::binary) << bytes;
  api->verify_answer = [] {
    return core::Result<dto::DesktopUser, AuthError>(core::Err(AuthError::network("connection refused")));
  };
  core::log::ScopedCapture logs(Level::kWarn);
  auto offline = run(service.restore_session());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, AuthError::Kind::Network);
  EXPECT_TRUE(logs.contains(
      Level::kWarn,
      "Failed to verify session with Auth API: Network offline or connection failed: connection refused"));
  EXPECT_TRUE(fs::exists(session_file()));

  api->verify_answer = [] { return dto::DesktopUser{"u1", "e", std::nullopt, std::nullopt}; };
  // The file kept through both failures restores the session once the portal answers again.
  EXPECT_TRUE(run(service.restore_session())->is_authenticated);
}

TEST_F(AuthServiceTest, OnlyThePortalEndsASessionWhoseStoredExpiryHasPassed) {
  // The stored expiry is 1, yet the restore still asks the portal and follows its answer. The past
  // expiry is passed on unchanged.
  store_session({"tok", {"u1", "e", std::nullopt, std::nullopt}, 1});  // long past
  auto state = run(service.restore_session());
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_TRUE(state->is_authenticated);
  EXPECT_EQ(state->expires_at, 1);
  EXPECT_EQ(api->seen(), std::vector<std::string>{"verify tok"});
  EXPECT_TRUE(service.get_state().is_authenticated);
  EXPECT_EQ(service.current_token(), "tok");
  EXPECT_TRUE(fs::exists(session_file()));

  api->verify_answer = [] {
    return core::Result<dto::DesktopUser, AuthError>(core::Err(AuthError::session_expired()));
  };
  // The portal's refusal is a successful restore with a signed-out state, not an error, and it
  // clears both the file and the token in memory.
  EXPECT_FALSE(run(service.restore_session())->is_authenticated);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(service.current_token(), std::nullopt);
}

TEST_F(AuthServiceTest, LogoutRevokesWhicheverTokenItHasAndDeletesTheFile) {
  // Signed in: the token in memory.
  store_session({"mem", {"u1", "e", std::nullopt, std::nullopt}, kNow + 60});
  // Restoring loads the token into memory, which is where the logout below takes it from.
  ASSERT_TRUE(run(service.restore_session()));
  ASSERT_TRUE(run(service.logout()));
  EXPECT_EQ(api->seen().back(), "logout mem");
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_FALSE(service.get_state().is_authenticated);

  // Signed out with a stored session: the stored token.
  store_session({"disk", {"u1", "e", std::nullopt, std::nullopt}, kNow + 60});
  // The first logout cleared the memory, so "disk" can only have been read from the file.
  ASSERT_TRUE(run(service.logout()));
  EXPECT_EQ(api->seen().back(), "logout disk");
  EXPECT_FALSE(fs::exists(session_file()));

  // Nothing anywhere: no portal call, still a success.
  api->calls.clear();
  // Started after the earlier logouts, so the message must come from the one with nothing to
  // revoke.
  core::log::ScopedCapture logs(Level::kInfo);
  ASSERT_TRUE(run(service.logout()));
  EXPECT_TRUE(api->seen().empty());
  EXPECT_TRUE(logs.contains(Level::kInfo, "Desktop logout completed and local credentials cleared"));
}

TEST_F(AuthServiceTest, ADamagedFileIsRemovedBySignOutAndAFailedRemovalIsReported) {
  // No save has run in this test, so the folder has to be made by hand.
  fs::create_directories(session_file().parent_path());
  std::ofstream(session_file(), std::ios::binary) << "garbage";
  // No token can be read from the file, so there is nothing to revoke at the portal, but the
  // sign-out still succeeds and deletes it.
  ASSERT_TRUE(run(service.logout()));
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_TRUE(api->seen().empty());

  // A folder with content at the session file's path cannot be unlinked, so the removal fails and
  // the sign-out reports it instead of claiming success.
  fs::create_directories(session_file() / "x");
  auto failed = run(service.logout());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AuthError::Kind::SecureStorage);
}

}  // namespace
}  // namespace brindlecrest::desktop::auth
