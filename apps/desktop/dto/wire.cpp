/*
 * Builds the refusal texts for command arguments and turns a raw payload into InvokeArgs. parse
 * first peeks at the payload: a value other than an object is checked by skipping over it and then
 * refused, while an object is built under a budget drawn from its length. The two text functions
 * serve the later reads of single arguments, which start from the command name and content that
 * parse stored.
 */
#include "desktop/dto/wire.hpp"

#include "core/json/reader.hpp"

namespace brindlecrest::desktop::dto {

namespace {

// "invalid args `key` for command `command`: ", with room for `rest` more bytes: a refused
// call's text is made on every refusal, in one buffer.
std::string argument_text_start(std::string_view command, std::string_view key, std::size_t rest) {
  std::string out;
  // The fixed pieces come to 14 + 15 + 3 = 32 bytes, so the caller's `rest` has to cover just what
  // it appends.
  out.reserve(command.size() + key.size() + rest + 32);
  out.append("invalid args `").append(key).append("` for command `").append(command).append("`: ");
  return out;
}

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  // The words appended below take 30 bytes besides the command and key, so 32 is enough for a
  // single allocation.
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
  const auto not_json = [&](const json::JsonError& e) {
    return core::Err(ArgumentError{ArgumentError::Kind::NotJson,
                                   "the arguments of command `" + std::string(command) + "` are not JSON: " + e.display()});
  };
  const auto not_object = [&] {
    return core::Err(ArgumentError{ArgumentError::Kind::NotObject,
                                   "the arguments of command `" + std::string(command) + "` are not a JSON object"});
  };
  // Anything but an object is refused as it is: checked, never built (an array of millions of
  // numbers would cost gigabytes as a tree).
  json::TextReader r(payload, kMaxDocumentDepth);
  // When peek itself fails, as on an empty payload, control falls through to parse_content, which
  // then reports the error.
  if (auto first = r.peek(); first && *first != json::Token::Object) {
    // Syntax is judged before type: `[1]` is NotObject, but `[1` fails here and `[1] x` fails in
    // finish(), both as NotJson.
    if (auto skipped = r.skip_value(); !skipped) return not_json(skipped.error());
    if (auto finished = r.finish(); !finished) return not_json(finished.error());
    return not_object();
  }
  const std::size_t budget = argument_value_budget(payload.size());
  auto content = json::parse_content(payload, {.max_depth = kMaxDocumentDepth, .max_values = budget});
  // Has to come before the general failure below, which would report a well-formed but oversized
  // call as not JSON.
  if (!content && content.error().kind == json::JsonErrorKind::TooLarge)
    return core::Err(ArgumentError{ArgumentError::Kind::TooLarge,
                                   "the arguments of command `" + std::string(command) + "` hold more values than " +
                                       std::to_string(budget) + " for their " + std::to_string(payload.size()) +
                                       " bytes"});
  if (!content) return not_json(content.error());
  // Keeps the rule that a stored payload is an object, which the lookups by key in required() and
  // optional() build on.
  if (!content->is_object()) return not_object();
  // The command is copied into its own string because later refusals quote it, possibly after the
  // caller's buffer is gone.
  return InvokeArgs(std::string(command), std::move(content).value());
}

}  // namespace brindlecrest::desktop::dto
