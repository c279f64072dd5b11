/*
 * Turns the sign-in's errors into display texts by switching on their kind, which also decides
 * which payload field is read. Nested errors supply their own text, so a storage failure can pass
 * from CredentialError through AuthError to DeepLinkError.
 */
#include "desktop/auth/auth_error.hpp"

namespace brindlecrest::desktop::auth {

std::string AuthError::display() const {
  switch (kind) {
    case Kind::LocalListener: return "Local listener error: " + text;
    // Prefixes add up: an unreadable file gives "Secure storage error: Invalid credential format".
    case Kind::SecureStorage: return "Secure storage error: " + credential.display();
    case Kind::BrowserLaunch: return "Browser launch failed: " + text;
    case Kind::CodeExchangeRejected: return "Authorization code exchange rejected: " + text;
    case Kind::PortalUnavailable: return "Brindlecrest Portal is unavailable or returned a server error";
    case Kind::SessionExpired: return "Desktop session expired or revoked";
    case Kind::Network: return "Network offline or connection failed: " + text;
    case Kind::Cancelled: return "Login operation cancelled";
    case Kind::AlreadyInProgress: return "Login already in progress";
    case Kind::Internal: return "Internal error: " + text;
  }
  // Reached only with a value outside the enumeration. Leaving out a default label lets the
  // compiler warn when a new kind has no text.
  return {};
}

std::string DeepLinkError::display() const {
  switch (kind) {
    case Kind::Link: return link.display();
    case Kind::Portal: return "Portal authentication error: " + portal_message;
    case Kind::MissingCode: return "Missing authorization code in deep link";
    case Kind::MissingState: return "Missing state parameter in deep link";
    case Kind::NoPendingLogin: return "No pending authentication session found";
    case Kind::LoginExpired: return "Authentication session expired (10-minute TTL exceeded)";
    case Kind::StateMismatch: return "State mismatch: CSRF validation failed";
    // Passed on without a further prefix, as with Link, since the nested text already names its
    // cause.
    case Kind::Auth: return auth.display();
  }
  return {};
}

std::string BrowserOpenError::display() const {
  switch (kind) {
    case Kind::Process: return process.display();
    case Kind::Exit: return "xdg-open could not open the address (" + to_string(status) + ")";
  }
  return {};
}

std::string AuthEventError::display() const {
  switch (kind) {
    case Kind::NotRegistered: return "Event " + event + " not found in registry!";
  }
  return {};
}

}  // namespace brindlecrest::desktop::auth
