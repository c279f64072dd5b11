#pragma once

// The sign-in error: its display text (what the deep-link callback reports and the logs show)
// and the front end's error made of it.

#include <string>

#include "desktop/auth/credential_store.hpp"
#include "desktop/dto/app_error.hpp"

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
  // Fixed generic texts for the kinds whose detail may carry local paths or portal bodies; the
  // display text itself for the others.
  dto::AppErrorDto into_app_error() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

}  // namespace brindlecrest::desktop::auth
