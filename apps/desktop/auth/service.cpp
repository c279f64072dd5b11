/*
 * Carries a sign-in from the browser to a stored session, and later restores or ends that session.
 * start_login fills the caller's slot and opens the portal page; the returning link goes through
 * handle_deep_link to complete_login, which empties the slot, exchanges the code, and saves the
 * session before making it current. The session in memory, the opener and the login operation each
 * have their own mutex, and none of these is held across a co_await. restore_session and logout
 * keep the stored credential and the session in memory in step.
 */
#include "desktop/auth/service.hpp"

#include <chrono>

#include "core/log/log.hpp"
#include "core/text.hpp"
#include "desktop/auth/callback_link.hpp"
#include "platform/child_process.hpp"

namespace brindlecrest::desktop::auth {

namespace {

constexpr std::string_view kServiceTarget = "brindlecrest::auth::service";
constexpr std::string_view kCommandTarget = "brindlecrest::commands::auth_cmd";
constexpr std::chrono::seconds kOpenerLimit{30};

// Absent, empty and whitespace-only values count the same, so "code=" in a link is treated like no
// code at all.
bool present_and_not_blank(const std::optional<std::string>& v) { return v && !core::is_blank(*v); }

}  // namespace

// Blocks for up to kOpenerLimit. An exit with success, or an opener still running after 30 s,
// counts as opened; a failed spawn, a failed wait or an unsuccessful exit is an error.
core::Result<void, BrowserOpenError> open_with_system_browser(const std::string& url) {
  platform::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {url};
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Null;
  // The browser it starts must outlive a sign-in that this program gives up.
  options.die_with_parent = false;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return core::Err(BrowserOpenError::of(std::move(child).error()));
  auto status = child->wait_for(kOpenerLimit);
  if (!status) return core::Err(BrowserOpenError::of(std::move(status).error()));
  if (!*status) return core::Ok;  // still running: it has the address
  if (!(*status)->success()) return core::Err(BrowserOpenError::exited(**status));
  return core::Ok;
}

AuthService::AuthService(std::string portal_base_url, std::shared_ptr<CredentialStorage> credentials,
                         std::shared_ptr<AuthApi> api, AuthServiceOptions options)
    : portal_base_url_(std::move(portal_base_url)),
      credentials_(std::move(credentials)),
      api_(std::move(api)),
      opener_(std::move(options.opener)),
      steady_clock_(std::move(options.steady_clock)) {}

// Whoever holds a copy of the registered token learns that the service is going away.
AuthService::~AuthService() { cancel_login_operation(); }

void AuthService::set_session(std::optional<dto::DesktopAuthSession> session) {
  std::unique_lock lock(session_mu_);
  current_session_ = std::move(session);
}

std::optional<dto::DesktopAuthSession> AuthService::session() const {
  std::shared_lock lock(session_mu_);
  return current_session_;
}

// The opener runs under opener_mu_, so it must not call back into this method or install_opener,
// and install_opener waits until a running opener returns.
core::Result<void, BrowserOpenError> AuthService::open_system_browser(const std::string& url) const {
  std::lock_guard lock(opener_mu_);
  return opener_(url);
}

void AuthService::install_opener(BrowserOpener opener) {
  std::lock_guard lock(opener_mu_);
  opener_ = std::move(opener);
}

// A token registered earlier is replaced without being cancelled.
void AuthService::set_login_operation(core::async::CancellationToken token) {
  std::lock_guard lock(login_mu_);
  login_operation_ = std::move(token);
}

void AuthService::cancel_login_operation() {
  std::optional<core::async::CancellationToken> token;
  {
    std::lock_guard lock(login_mu_);
    // The token is taken out under the lock and cancelled after it, so whatever cancel() sets off
    // may use login_mu_. A second call finds nothing and returns without logging.
    token.swap(login_operation_);
  }
  if (!token) return;
  token->cancel();
  core::log::info(kServiceTarget, "Desktop login operation cancelled by request");
}

void AuthService::cancel_pending_login(PendingLoginSlot& slot) {
  {
    std::lock_guard lock(slot.mu);
    slot.login.reset();
  }
  cancel_login_operation();
}

// Blocks while the opener runs, which with the default opener can take 30 s.
core::Result<dto::AuthLoginUrlDto, BrowserOpenError> AuthService::start_login(PendingLoginSlot& slot) {
  cancel_pending_login(slot);
  const PkceChallenge pkce = PkceChallenge::create();
  const std::string state = random_state_token();
  {
    std::lock_guard lock(slot.mu);
    // Stored before the browser opens, because the callback link may arrive before the opener
    // returns and must find its verifier and state here. The time comes from the same clock that
    // complete_login checks against.
    slot.login = PendingLogin{pkce.code_verifier, state, steady_clock_()};
  }
  std::string url = authorization_url(portal_base_url_, pkce, state);
  if (auto opened = open_system_browser(url); !opened) {
    core::log::warn(kCommandTarget, "Failed to open system browser: " + opened.error().display());
    cancel_pending_login(slot);
    return core::Err(std::move(opened).error());
  }
  return dto::AuthLoginUrlDto{std::move(url)};
}

// Handles a portal error first, then missing values, then the slot, and only then the network. Up
// to the exchange nothing but the slot has changed.
boost::asio::awaitable<core::Result<dto::AuthStateDto, DeepLinkError>> AuthService::complete_login(
    PendingLoginSlot& slot, std::string link) {
  using Kind = DeepLinkError::Kind;
  auto params = parse_callback_link(link);
  if (!params) co_return core::Err(DeepLinkError::of(std::move(params).error()));

  // An error link needs no code, so this comes before the MissingCode check. The portal's
  // description is preferred to its bare error code.
  if (present_and_not_blank(params->error)) {
    const std::string message = params->error_description ? *params->error_description : *params->error;
    if (params->state) {
      std::lock_guard lock(slot.mu);
      // Only a link with the matching state ends the pending sign-in; one with another state, or
      // none, reports its error and leaves the slot as it was.
      if (slot.login && constant_time_eq(slot.login->state, *params->state)) slot.login.reset();
    }
    co_return core::Err(DeepLinkError::portal(message));
  }
  if (!present_and_not_blank(params->code)) co_return core::Err(DeepLinkError::of(Kind::MissingCode));
  if (!present_and_not_blank(params->state)) co_return core::Err(DeepLinkError::of(Kind::MissingState));

  // Existence, age, state and removal under one hold of the slot: a replayed link finds it empty.
  std::string verifier;
  {
    std::lock_guard lock(slot.mu);
    if (!slot.login) co_return core::Err(DeepLinkError::of(Kind::NoPendingLogin));
    if (slot.login->is_expired(steady_clock_())) {
      slot.login.reset();
      co_return core::Err(DeepLinkError::of(Kind::LoginExpired));
    }
    // A mismatch keeps the pending sign-in, so the right link can still complete it. Expiry, just
    // above, clears the slot.
    if (!constant_time_eq(slot.login->state, *params->state)) co_return core::Err(DeepLinkError::of(Kind::StateMismatch));
    // Taking the verifier spends the sign-in: if the exchange then fails, the user has to start
    // again with start_login. The lock ends with this block, before the co_await.
    verifier = std::move(slot.login->code_verifier);
    slot.login.reset();
  }

  core::log::info(kServiceTarget, "Exchanging deep link authorization code for token");
  auto exchanged =
      co_await api_->exchange_code(portal_base_url_, *params->code, std::move(verifier), std::string(kRedirectUri));
  if (!exchanged) co_return core::Err(DeepLinkError::of(std::move(exchanged).error()));

  dto::DesktopAuthSession session{std::move(exchanged->token), std::move(exchanged->user), exchanged->expires_at};
  // Saved before it becomes current: if storage fails, the sign-in fails and the session held in
  // memory stays what it was.
  if (auto saved = credentials_->save(kSessionKey, session.to_json()); !saved)
    co_return core::Err(DeepLinkError::of(AuthError::secure_storage(std::move(saved).error())));
  // The id and the state are taken now because session is moved from on the next step.
  const std::string user_id = session.user.id;
  auto state = dto::AuthStateDto::of(session);
  set_session(std::move(session));
  core::log::info(kServiceTarget, "Deep link authentication succeeded", {{"user_id", user_id}});
  co_return state;
}

// A cancelled stopping token leaves the slot untouched and sends no event. Otherwise the front end
// gets session_updated or error, according to how complete_login ended.
boost::asio::awaitable<void> AuthService::handle_deep_link(PendingLoginSlot& slot,
                                                           core::async::CancellationToken stopping, AuthEvents& events,
                                                           std::string link) {
  if (stopping.is_cancelled()) {
    core::log::warn(kCommandTarget, "Ignoring deep link callback during shutdown");
    co_return;
  }
  auto outcome = co_await complete_login(slot, std::move(link));
  if (outcome) {
    core::log::info(kCommandTarget, "Authentication succeeded via deep link");
    // By now the session is saved and current, so an event that cannot be sent is logged and does
    // not undo the sign-in.
    if (auto sent = events.session_updated(*outcome); !sent)
      core::log::error(kCommandTarget, "Failed to emit auth:session-updated: " + sent.error().display());
    co_return;
  }
  const std::string message = outcome.error().display();
  core::log::warn(kCommandTarget, "Deep link authentication callback failed: " + message);
  events.error(message);
}

boost::asio::awaitable<core::Result<dto::AuthStateDto, AuthError>> AuthService::restore_session() {
  // The semaphore has one permit, held until the coroutine ends, so a second restore waits for the
  // first instead of verifying the same credential alongside it.
  auto permit = co_await session_lock_.acquire();
  if (!permit) co_return core::Err(AuthError::internal("session restore is closed"));

  auto loaded = credentials_->load(kSessionKey);
  if (!loaded) co_return core::Err(AuthError::secure_storage(std::move(loaded).error()));
  // Nothing stored is the ordinary signed-out state, not an error.
  if (!*loaded) {
    set_session(std::nullopt);
    co_return dto::AuthStateDto{};
  }
  auto stored = dto::DesktopAuthSession::from_json_text(**loaded);
  // Text that cannot be parsed would fail again at each start, so the entry is removed and the
  // result is signed out. A failed removal is ignored.
  if (!stored) {
    (void)credentials_->remove(kSessionKey);
    set_session(std::nullopt);
    co_return dto::AuthStateDto{};
  }
  auto user = co_await api_->verify_session(portal_base_url_, stored->token);
  if (user) {
    core::log::info(kServiceTarget, "Session restored and verified with Portal Auth API", {{"user_id", user->id}});
    // Token and expiry come from storage and the user from the portal's reply, so a changed name
    // or email shows up after a restore.
    dto::DesktopAuthSession session{stored->token, std::move(user).value(), stored->expires_at};
    auto state = dto::AuthStateDto::of(session);
    set_session(std::move(session));
    co_return state;
  }
  // Only this kind means that the portal refused the session. With others, such as Network or
  // PortalUnavailable, the credential and the current session stay, and a later restore can try
  // again.
  if (user.error().kind == AuthError::Kind::SessionExpired) {
    core::log::warn(kServiceTarget, "Stored desktop session is expired or revoked. Purging credential.");
    (void)credentials_->remove(kSessionKey);
    set_session(std::nullopt);
    co_return dto::AuthStateDto{};
  }
  core::log::warn(kServiceTarget, "Failed to verify session with Auth API: " + user.error().display());
  co_return core::Err(std::move(user).error());
}

dto::AuthStateDto AuthService::get_state() const {
  std::shared_lock lock(session_mu_);
  if (!current_session_) return {};
  return dto::AuthStateDto::of(current_session_);
}

std::optional<std::string> AuthService::current_token() const {
  std::shared_lock lock(session_mu_);
  if (!current_session_) return std::nullopt;
  return current_session_->token;
}

// Clears memory first, then the portal, then storage. If the removal at the end fails, the error
// is returned although the session in memory is already gone.
boost::asio::awaitable<core::Result<void, AuthError>> AuthService::logout() {
  std::optional<dto::DesktopAuthSession> taken;
  {
    std::unique_lock lock(session_mu_);
    // Swapping under the lock means current_token() gives nothing from here on, even while the
    // portal is slow to reply.
    taken.swap(current_session_);
  }
  std::optional<std::string> token;
  // Without a session in memory, for instance before any restore, the token is read from storage
  // so that it can still be revoked. If it cannot be loaded or parsed, the revocation is skipped
  // and the removal goes ahead.
  if (taken) {
    token = std::move(taken->token);
  } else if (auto loaded = credentials_->load(kSessionKey); loaded && *loaded) {
    if (auto stored = dto::DesktopAuthSession::from_json_text(**loaded)) token = std::move(stored->token);
  }
  if (token) co_await api_->logout(portal_base_url_, std::move(*token));
  if (auto removed = credentials_->remove(kSessionKey); !removed)
    co_return core::Err(AuthError::secure_storage(std::move(removed).error()));
  core::log::info(kServiceTarget, "Desktop logout completed and local credentials cleared");
  co_return core::Ok;
}

}  // namespace brindlecrest::desktop::auth
