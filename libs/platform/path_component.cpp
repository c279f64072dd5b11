#include "platform/path_component.hpp"

#include <cstdint>

namespace brindlecrest::platform {
namespace {

// The Unicode White_Space set.
bool is_white_space(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decodes one UTF-8 sequence at `i`; a malformed byte counts as one non-space unit.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
  len = 1;
  if (n == 0) return c;
  if (n == 9 || i + n >= s.size()) return 0xFFFD;
  uint32_t cp = c & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n + 1;
  return cp;
}

bool blank(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len)
    if (!is_white_space(decode_at(s, i, len))) return false;
  return true;
}

PathComponentError refuse(PathComponentErrorKind kind, std::string_view value, std::string_view field) {
  std::string msg = "Invalid ";
  msg.append(field).append(" '").append(value).append("': ");
  msg.append(kind == PathComponentErrorKind::PathTraversal ? "path traversal detected"
                                                            : "must be a simple file name");
  return {kind, std::move(msg)};
}

}  // namespace

core::Result<void, PathComponentError> validate_path_component(std::string_view value,
                                                               std::string_view field) {
  using enum PathComponentErrorKind;
  if (blank(value)) return core::Err(refuse(PathTraversal, value, field));
  if (value.find_first_of("/\\:") != std::string_view::npos)
    return core::Err(refuse(PathTraversal, value, field));
  // No separator is left, so the value is a single component; only the dot names remain.
  if (value == "." || value == "..") return core::Err(refuse(PathTraversal, value, field));
  // A NUL would end the name early at the system boundary: not one plain component.
  if (value.find('\0') != std::string_view::npos) return core::Err(refuse(NotSimpleName, value, field));
  return core::Ok;
}

}  // namespace brindlecrest::platform
