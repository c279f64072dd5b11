#pragma once

// The sign-in error and its display text (what the deep-link callback reports and the logs show).

#include <string>

#include "desktop/auth/credential_store.hpp"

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

}  // namespace brindlecrest::desktop::auth
