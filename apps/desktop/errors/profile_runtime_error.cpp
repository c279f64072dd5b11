#include "desktop/errors/profile_runtime_error.hpp"

#include <type_traits>

#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::errors {

std::string ProfileRuntimeError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AlreadyRunning>) return "Profile already running: " + e.profile_id;
        else if constexpr (std::is_same_v<E, AlreadyStarting>) return "Profile '" + e.profile_id + "' is already starting";
        else if constexpr (std::is_same_v<E, Cancelled>) return std::string(kLaunchCancelledText);
        else if constexpr (std::is_same_v<E, ShuttingDown>) return std::string(kShuttingDown);
        else if constexpr (std::is_same_v<E, core::async::JoinError>) return std::string(kTaskJoinError) + e.display();
        else if constexpr (std::is_same_v<E, StopFailed>)
          return "Failed to stop profile " + e.profile_id + ": " + e.error.display();
        else return e.display();
      },
      cause);
}

}  // namespace brindlecrest::desktop::errors
