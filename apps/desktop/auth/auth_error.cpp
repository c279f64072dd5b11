#include "desktop/auth/auth_error.hpp"

namespace brindlecrest::desktop::auth {

std::string AuthError::display() const {
  switch (kind) {
    case Kind::LocalListener: return "Local listener error: " + text;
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
  return {};
}

dto::AppErrorDto AuthError::into_app_error() const {
  using dto::AppErrorDto;
  switch (kind) {
    case Kind::LocalListener: return AppErrorDto::internal("Authentication callback failed");
    case Kind::SecureStorage: return AppErrorDto::internal("Secure authentication storage failed");
    case Kind::BrowserLaunch: return AppErrorDto::internal("Failed to open system browser");
    case Kind::CodeExchangeRejected: return AppErrorDto::invalid_input("Authorization code exchange was rejected");
    case Kind::PortalUnavailable: return AppErrorDto::internal(display());
    case Kind::SessionExpired: return AppErrorDto::invalid_input(display());
    case Kind::Network: return AppErrorDto::internal("Network offline or connection failed during authentication");
    case Kind::Cancelled:
    case Kind::AlreadyInProgress: return AppErrorDto::conflict(display());
    case Kind::Internal: return AppErrorDto::internal("Internal authentication error");
  }
  return AppErrorDto::internal(display());
}

}  // namespace brindlecrest::desktop::auth
