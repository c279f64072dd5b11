#include "platform/path_component.hpp"

#include "core/text.hpp"

namespace brindlecrest::platform {
namespace {

PathComponentError refuse(PathComponentErrorKind kind, std::string_view value, std::string_view field) {
  return {kind, std::string(field), std::string(value)};
}

}  // namespace

std::string PathComponentError::display() const {
  std::string msg = "Invalid ";
  msg.append(field).append(" '").append(value).append("': ");
  msg.append(kind == PathComponentErrorKind::PathTraversal ? "path traversal detected" : "must be a simple file name");
  return msg;
}

core::Result<void, PathComponentError> validate_path_component(std::string_view value, std::string_view field) {
  using enum PathComponentErrorKind;
  if (core::is_blank(value)) return core::Err(refuse(PathTraversal, value, field));
  if (value.find_first_of("/\\:") != std::string_view::npos) return core::Err(refuse(PathTraversal, value, field));
  // No separator is left, so the value is a single component; only the dot names remain. Any
  // run of dots counts as one: Windows drops trailing dots, so "..." opens the folder itself.
  if (value.find_first_not_of('.') == std::string_view::npos) return core::Err(refuse(PathTraversal, value, field));
  // A NUL would end the name early at the system boundary: not one plain component.
  if (value.find('\0') != std::string_view::npos) return core::Err(refuse(NotSimpleName, value, field));
  return core::Ok;
}

}  // namespace brindlecrest::platform
