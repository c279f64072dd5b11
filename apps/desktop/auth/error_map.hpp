#pragma once

// The sign-in's rows of the error table (desktop/ipc/error_map.hpp), kept beside its errors.

#include "desktop/auth/auth_error.hpp"
#include "desktop/dto/app_error.hpp"

namespace brindlecrest::desktop::auth {

// Sign-in: fixed generic texts for the kinds whose detail may carry local paths or portal
// bodies; the display text itself for the others.
dto::AppErrorDto from_auth_error(const AuthError& error);

// The sign-in page not opening: `Internal` with "Failed to open system browser: " and the reason.
dto::AppErrorDto from_browser_open_error(const BrowserOpenError& error);

}  // namespace brindlecrest::desktop::auth
