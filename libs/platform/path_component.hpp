#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::platform {

enum class PathComponentErrorKind { PathTraversal, NotSimpleName };

// A refused identifier: the field it was given for and the value, unchanged. The run service
// carries the display text as its artifact-sandbox violation.
struct PathComponentError {
  PathComponentErrorKind kind;
  std::string field;
  std::string value;

  // "Invalid <field> '<value>': path traversal detected" (or ": must be a simple file name").
  std::string display() const;
  friend bool operator==(const PathComponentError&, const PathComponentError&) = default;
};

// Accepts `value` only when it is a single plain file name. The value is never altered;
// on success the caller goes on using it as given (blanks included).
core::Result<void, PathComponentError> validate_path_component(std::string_view value, std::string_view field);

}  // namespace brindlecrest::platform
