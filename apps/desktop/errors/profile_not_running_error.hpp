#pragma once

#include <string>

namespace brindlecrest::desktop::errors {

// A step that needs a live browser found its profile stopped; `name` is the profile's stored
// name, else the id it was asked for.
struct ProfileNotRunningError {
  std::string name;
  std::string display() const {
    return "Profile '" + name + "' is not running. Please launch the profile before executing workflow.";
  }
};

}  // namespace brindlecrest::desktop::errors
