#include "desktop/dto/wire.hpp"

namespace brindlecrest::desktop::dto {

namespace {

// "invalid args `key` for command `command`: ", with room for `rest` more bytes: a refused
// call's text is made on every refusal, in one buffer.
std::string argument_text_start(std::string_view command, std::string_view key, std::size_t rest) {
  std::string out;
  out.reserve(command.size() + key.size() + rest + 32);
  out.append("invalid args `").append(key).append("` for command `").append(command).append("`: ");
  return out;
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  std::string out = argument_text_start(command, key, command.size() + key.size() + 32);
  out.append("command ").append(command).append(" missing required key ").append(key);
  return out;
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view message) {
  std::string out = argument_text_start(command, key, message.size());
  out.append(message);
  return out;
}

ArgumentResult<InvokeArgs> InvokeArgs::parse(std::string_view command, std::string_view payload) {
  auto content = json::parse_content(payload, {.max_depth = kMaxDocumentDepth});
  if (!content)
    return core::Err(ArgumentError{ArgumentError::Kind::NotJson, "the arguments of command `" + std::string(command) +
                                                                     "` are not JSON: " + content.error().display()});
  if (!content->is_object())
    return core::Err(ArgumentError{ArgumentError::Kind::NotObject,
                                   "the arguments of command `" + std::string(command) + "` are not a JSON object"});
  return InvokeArgs(std::string(command), std::move(content).value());
}

}  // namespace brindlecrest::desktop::dto
