#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace brindlecrest::platform {

enum class PathComponentErrorKind { PathTraversal, NotSimpleName };

// A refused identifier. `message` is the full display text; the run service carries it
// as its artifact-sandbox violation.
struct PathComponentError {
  PathComponentErrorKind kind;
  std::string message;
  friend bool operator==(const PathComponentError&, const PathComponentError&) = default;
};

inline const std::string& to_string(const PathComponentError& e) { return e.message; }

// Accepts `value` only when it is a single plain file name. The value is never altered;
// on success the caller goes on using it as given (blanks included).
core::Result<void, PathComponentError> validate_path_component(std::string_view value,
                                                               std::string_view field);

}  // namespace brindlecrest::platform
