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

}  // namespace brindlecrest::desktop::auth
