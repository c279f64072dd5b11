#include "desktop/dto/wire.hpp"

namespace brindlecrest::desktop::dto {

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return invalid_argument_text(command, key,
                               "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

core::Result<InvokeArgs, std::string> InvokeArgs::parse(std::string_view command, std::string_view payload) {
  auto content = json::parse_content(payload, {.max_depth = kMaxDocumentDepth});
  if (!content)
    return core::Err("the arguments of command `" + std::string(command) +
                     "` are not JSON: " + content.error().display());
  if (!content->is_object())
    return core::Err("the arguments of command `" + std::string(command) + "` are not a JSON object");
  return InvokeArgs(std::string(command), std::move(content).value());
}

}  // namespace brindlecrest::desktop::dto
