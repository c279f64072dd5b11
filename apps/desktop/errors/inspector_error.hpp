#pragma once

#include <string>
#include <variant>

#include "browser/browser_error.hpp"
#include "desktop/errors/id_argument_error.hpp"
#include "desktop/errors/profile_page_error.hpp"

namespace brindlecrest::desktop::errors {

// Why the inspector did not do what it was asked: an id that is not a plain name, the
// application stopping, the profile's page out of reach, or the browser's own failure.
struct InspectorError {
  struct ShuttingDown {};
  using Cause = std::variant<IdArgumentError, ShuttingDown, ProfilePageError, browser::BrowserError>;
  Cause cause;

  // The cause's own text; "Application is shutting down" for the stop.
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
