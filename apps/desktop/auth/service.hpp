#pragma once

// The sign-in service: the browser sign-in through the deep link, the session held in memory
// and sealed on disk, its restore after a start, and sign-out. One per application, shared by
// every command and deep-link task.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/semaphore.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "desktop/auth/api_client.hpp"
#include "desktop/auth/auth_error.hpp"
#include "desktop/auth/credential_store.hpp"
#include "desktop/auth/sign_in.hpp"
#include "desktop/dto/auth_records.hpp"

namespace brindlecrest::desktop::auth {

inline constexpr std::string_view kSessionKey = "desktop_session";

// How the sign-in's outcome reaches the front end: "auth:session-updated" and "auth:error".
class AuthEvents {
 public:
  virtual ~AuthEvents() = default;
  virtual core::Result<void, AuthEventError> session_updated(const dto::AuthStateDto& state) = 0;
  // Failures to deliver are ignored.
  virtual void error(std::string_view message) = 0;
};

// Opens an address in the user's web browser.
using BrowserOpener = std::function<core::Result<void, BrowserOpenError>(const std::string& url)>;

// The system's handler for web addresses (xdg-open), the address passed as one argument.
core::Result<void, BrowserOpenError> open_with_system_browser(const std::string& url);

// What the service is given besides its parts: the browser opener and the clock of the
// ten-minute limit. A session's own expiry is the portal's to judge: no clock of ours reads it.
struct AuthServiceOptions {
  BrowserOpener opener = &open_with_system_browser;
  core::SteadyClock steady_clock = core::system_steady_clock();
};

class AuthService {
 public:
  using Options = AuthServiceOptions;

  AuthService(std::string portal_base_url, std::shared_ptr<CredentialStorage> credentials, std::shared_ptr<AuthApi> api,
              AuthServiceOptions options = {});
  // Cancels a registered login operation first.
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  const std::string& portal_base_url() const { return portal_base_url_; }

  // --- the browser sign-in ---

  // Replaces any pending sign-in with a new one and opens the portal's sign-in page. When the
  // browser cannot be opened, the new sign-in is dropped again and the opener's error is returned.
  core::Result<dto::AuthLoginUrlDto, BrowserOpenError> start_login(PendingLoginSlot& slot);
  // Drops the pending sign-in and cancels a registered login operation.
  void cancel_pending_login(PendingLoginSlot& slot);
  // Checks the link, the ten-minute limit and the state, exchanges the code, seals and keeps the
  // session. Of two links with one state exactly one reaches the exchange.
  boost::asio::awaitable<core::Result<dto::AuthStateDto, DeepLinkError>> complete_login(PendingLoginSlot& slot,
                                                                                        std::string link);
  // complete_login with its outcome logged and sent as an event; ignored while shutting down.
  boost::asio::awaitable<void> handle_deep_link(PendingLoginSlot& slot, core::async::CancellationToken stopping,
                                                AuthEvents& events, std::string link);

  // --- the session ---

  // Loads the sealed session and has the portal confirm it, whatever its stored expiry says:
  // confirmed, it becomes the current session; expired or revoked at the portal, or unreadable,
  // the file is purged and the state is signed out; the portal or network failing, or the file
  // not opening, leaves everything as it was and fails.
  boost::asio::awaitable<core::Result<dto::AuthStateDto, AuthError>> restore_session();
  // Signed in while a session is held, until a restore or a sign-out ends it.
  dto::AuthStateDto get_state() const;
  // The bearer token of the session held.
  std::optional<std::string> current_token() const;
  // Revokes the session at the portal (its answer ignored), forgets it and deletes the file.
  boost::asio::awaitable<core::Result<void, AuthError>> logout();

  // --- the login operation slot ---
  void set_login_operation(core::async::CancellationToken token);
  void cancel_login_operation();

  // Through the installed opener, held while it runs.
  core::Result<void, BrowserOpenError> open_system_browser(const std::string& url) const;
  // Replaces how sign-in pages are opened (a test's or a shell's own opener).
  void install_opener(BrowserOpener opener);

 private:
  void set_session(std::optional<dto::DesktopAuthSession> session);
  std::optional<dto::DesktopAuthSession> session() const;

  std::string portal_base_url_;
  std::shared_ptr<CredentialStorage> credentials_;
  std::shared_ptr<AuthApi> api_;
  mutable std::mutex opener_mu_;
  BrowserOpener opener_;
  core::SteadyClock steady_clock_;

  mutable std::shared_mutex session_mu_;
  std::optional<dto::DesktopAuthSession> current_session_;
  std::mutex login_mu_;
  std::optional<core::async::CancellationToken> login_operation_;
  core::async::Semaphore session_lock_{1};
};

}  // namespace brindlecrest::desktop::auth
