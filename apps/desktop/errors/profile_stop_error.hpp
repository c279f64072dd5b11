#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/async/join_error.hpp"
#include "desktop/errors/texts.hpp"
#include "grid/grid_error.hpp"

namespace brindlecrest::desktop::errors {

// Why a running profile could not be stopped: no way to stop it in this build (its sentence), a
// stop job that never ran, or the process manager's failure to close its browser.
struct ProfileStopError {
  struct Unavailable {
    std::string text;
  };
  using Cause = std::variant<Unavailable, core::async::JoinError, grid::GridError>;
  Cause cause;

  static ProfileStopError unavailable(std::string text) { return {Unavailable{std::move(text)}}; }
  // The sentence, "Task join error: " and the job's failure, or the process manager's text.
  std::string display() const {
    if (const auto* unavailable = std::get_if<Unavailable>(&cause)) return unavailable->text;
    if (const auto* join = std::get_if<core::async::JoinError>(&cause))
      return std::string(kTaskJoinError) + join->display();
    return std::get<grid::GridError>(cause).display();
  }
};

}  // namespace brindlecrest::desktop::errors
