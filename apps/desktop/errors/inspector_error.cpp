#include "desktop/errors/inspector_error.hpp"

#include "desktop/errors/texts.hpp"

namespace brindlecrest::desktop::errors {

std::string InspectorError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ShuttingDown>) return std::string(kShuttingDown);
        else return e.display();
      },
      cause);
}

}  // namespace brindlecrest::desktop::errors
