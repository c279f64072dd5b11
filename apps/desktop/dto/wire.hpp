#pragma once

// How desktop records cross the front-end boundary. Command arguments arrive as one JSON
// object keyed by argument name; each argument reads by its record's table (object or array
// form, unknown keys ignored, strict types, no trimming). Stored texts and the web service's
// answers read the same way from whole documents. Replies are `json::write_text`: compact, keys
// in declaration order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::desktop::dto {

namespace json = core::json;

// The nesting limit of the desktop's document readers: the outermost level counts as 1.
inline constexpr std::size_t kMaxDocumentDepth = 128;

// The longest call a front end sends: the largest is a workbook to import, 25 MB as Base64 text
// (about 33.4 MB), with room for the rest of its frame. Packages (4 MB of text) and import steps
// are far smaller. A window shell refuses a longer call before reading it.
inline constexpr std::size_t kMaxCallBytes = ((std::size_t{25} << 20) + 2) / 3 * 4 + (std::size_t{64} << 10);

// The values a call's arguments may hold, for `text_bytes` of text: a floor the densest real
// calls stay well within (an import step, a long macro, a large workflow), and beyond it one
// value per 128 bytes, so that the tree of a large call costs about what its text does, not the
// tens of times more a text of small numbers or keys would build.
inline constexpr std::size_t kArgumentValuesFloor = std::size_t{1} << 18;
inline constexpr std::size_t kArgumentBytesPerValue = 128;
constexpr std::size_t argument_value_budget(std::size_t text_bytes) {
  return kArgumentValuesFloor + text_bytes / kArgumentBytesPerValue;
}

// Rejection texts of a command call whose arguments do not read; the dispatcher answers them
// as an `InvalidInput` error and the call never reaches its command.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view message);

// Why a call's arguments did not read; `text` is the rejection text.
struct ArgumentError {
  enum class Kind : std::uint8_t { NotJson, NotObject, Missing, Invalid, TooLarge };
  Kind kind = Kind::Invalid;
  std::string text;
  const std::string& display() const { return text; }
};

template <class T>
using ArgumentResult = core::Result<T, ArgumentError>;

// The arguments of one command call. A key given twice counts once, with its last value;
// inside an argument a record still sees a key given twice.
class InvokeArgs {
 public:
  // Fails with the rejection text when the payload is not one JSON object, or holds more values
  // than `argument_value_budget` allows for its size. A payload that is not an object is refused
  // without building it.
  static ArgumentResult<InvokeArgs> parse(std::string_view command, std::string_view payload);

  // An argument that must be given: absent, or not readable as T, fails with the rejection text.
  template <class T>
  ArgumentResult<T> required(std::string_view key) const {
    const json::Content* v = payload_.find(key);
    if (!v) return core::Err(ArgumentError{ArgumentError::Kind::Missing, missing_argument_text(command_, key)});
    return read<T>(key, *v);
  }

  // An argument of optional type: absent and null both give none.
  template <class T>
  ArgumentResult<std::optional<T>> optional(std::string_view key) const {
    const json::Content* v = payload_.find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto read_value = read<T>(key, *v);
    if (!read_value) return core::Err(std::move(read_value).error());
    return std::optional<T>(std::move(read_value).value());
  }

  const std::string& command() const { return command_; }

 private:
  InvokeArgs(std::string command, json::Content payload) : command_(std::move(command)), payload_(std::move(payload)) {}

  template <class T>
  ArgumentResult<T> read(std::string_view key, const json::Content& v) const {
    auto out = json::from_read_order<T>(v);
    if (!out)
      return core::Err(ArgumentError{ArgumentError::Kind::Invalid, invalid_argument_text(command_, key, out.error().message)});
    return std::move(out).value();
  }

  std::string command_;
  json::Content payload_;
};

// One whole document (a stored value, a queue line, a web service's answer body): only
// white space may surround it, nesting is bounded, and records read by the rules of
// arguments. Syntax errors carry their position, record errors do not.
template <class T>
core::Result<T, json::JsonError> read_document(std::string_view text) {
  auto content = json::parse_content(text, {.max_depth = kMaxDocumentDepth});
  if (!content) return core::Err(std::move(content).error());
  return json::from_read_order<T>(*content);
}

}  // namespace brindlecrest::desktop::dto
