#pragma once

// The sign-in's errors and their display texts (what the deep-link callback reports and the logs
// show).

#include <cstdint>
#include <string>

#include "desktop/auth/callback_link.hpp"
#include "desktop/auth/credential_store.hpp"
#include "platform/child_process.hpp"

namespace brindlecrest::desktop::auth {

struct AuthError {
  enum class Kind {
    LocalListener,
    SecureStorage,
    BrowserLaunch,
    CodeExchangeRejected,
    PortalUnavailable,
    SessionExpired,
    Network,
    Cancelled,
    AlreadyInProgress,
    Internal,
  };
  Kind kind = Kind::Internal;
  std::string text;              // LocalListener, BrowserLaunch, CodeExchangeRejected, Network, Internal
  CredentialError credential{};  // SecureStorage

  static AuthError secure_storage(CredentialError e) { return {Kind::SecureStorage, {}, std::move(e)}; }
  static AuthError code_exchange_rejected(std::string t) { return {Kind::CodeExchangeRejected, std::move(t)}; }
  static AuthError portal_unavailable() { return {Kind::PortalUnavailable, {}}; }
  static AuthError session_expired() { return {Kind::SessionExpired, {}}; }
  static AuthError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static AuthError internal(std::string t) { return {Kind::Internal, std::move(t)}; }

  std::string display() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// Why a deep link did not complete the sign-in; `display()` is the "auth:error" text.
struct DeepLinkError {
  enum class Kind : std::uint8_t {
    Link,            // not the callback link: the link's own error
    Portal,          // "Portal authentication error: " and the portal's message
    MissingCode,     // "Missing authorization code in deep link"
    MissingState,    // "Missing state parameter in deep link"
    NoPendingLogin,  // "No pending authentication session found"
    LoginExpired,    // "Authentication session expired (10-minute TTL exceeded)"
    StateMismatch,   // "State mismatch: CSRF validation failed"
    Auth,            // the exchange or the sealing of the session: the sign-in error's text
  };
  Kind kind = Kind::NoPendingLogin;
  CallbackLinkError link{};    // Link
  std::string portal_message;  // Portal
  AuthError auth{};            // Auth

  static DeepLinkError of(Kind k) { return {k}; }
  static DeepLinkError of(CallbackLinkError e) { return {Kind::Link, std::move(e)}; }
  static DeepLinkError of(AuthError e) { return {.kind = Kind::Auth, .auth = std::move(e)}; }
  static DeepLinkError portal(std::string message) { return {.kind = Kind::Portal, .portal_message = std::move(message)}; }

  std::string display() const;
  friend bool operator==(const DeepLinkError&, const DeepLinkError&) = default;
};

// Why the sign-in page did not open in the user's browser; `display()` is the reason.
struct BrowserOpenError {
  enum class Kind : std::uint8_t {
    Process,  // the opener could not be started or waited for: the platform's text
    Exit,     // "xdg-open could not open the address (<how it ended>)"
  };
  Kind kind = Kind::Exit;
  platform::PlatformError process{};  // Process
  platform::ExitStatus status{};      // Exit

  static BrowserOpenError of(platform::PlatformError e) { return {Kind::Process, std::move(e)}; }
  static BrowserOpenError exited(platform::ExitStatus s) { return {.kind = Kind::Exit, .status = s}; }

  std::string display() const;
  friend bool operator==(const BrowserOpenError&, const BrowserOpenError&) = default;
};

// Why the sign-in's state did not reach the front end.
struct AuthEventError {
  enum class Kind : std::uint8_t {
    NotRegistered,  // "Event <name> not found in registry!"
  };
  Kind kind = Kind::NotRegistered;
  std::string event;

  std::string display() const;
  friend bool operator==(const AuthEventError&, const AuthEventError&) = default;
};

}  // namespace brindlecrest::desktop::auth
