/*
 * Translates sign-in errors into the application's error record: the kind picks the category
 * (internal, invalid input or conflict) and whether the text is fixed or taken from display().
 */
#include "desktop/auth/error_map.hpp"

namespace brindlecrest::desktop::auth {

dto::AppErrorDto from_auth_error(const AuthError& error) {
  using Kind = AuthError::Kind;
  using dto::AppErrorDto;
  switch (error.kind) {
    case Kind::LocalListener: return AppErrorDto::internal("Authentication callback failed");
    case Kind::SecureStorage: return AppErrorDto::internal("Secure authentication storage failed");
    case Kind::BrowserLaunch: return AppErrorDto::internal("Failed to open system browser");
    case Kind::CodeExchangeRejected: return AppErrorDto::invalid_input("Authorization code exchange was rejected");
    // display() adds no detail for this kind, nor for the expired, cancelled and already-running
    // ones, so passing it on reveals nothing from `text`.
    case Kind::PortalUnavailable: return AppErrorDto::internal(error.display());
    case Kind::SessionExpired: return AppErrorDto::invalid_input(error.display());
    case Kind::Network: return AppErrorDto::internal("Network offline or connection failed during authentication");
    case Kind::Cancelled:
    case Kind::AlreadyInProgress: return AppErrorDto::conflict(error.display());
    case Kind::Internal: return AppErrorDto::internal("Internal authentication error");
  }
  // Reached only with a value outside the enumeration; display() then returns an empty text.
  return AppErrorDto::internal(error.display());
}

dto::AppErrorDto from_browser_open_error(const BrowserOpenError& error) {
  return dto::AppErrorDto::internal("Failed to open system browser: " + error.display());
}

}  // namespace brindlecrest::desktop::auth
