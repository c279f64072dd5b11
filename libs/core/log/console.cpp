#include "core/log/console.hpp"

#include <cstdlib>

#include "core/log/format.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::core::log {

bool color_from_no_color(std::optional<std::string_view> no_color_value) {
  if (!no_color_value || no_color_value->empty()) return true;
  // A value that is not valid text is treated like an unset variable.
  return !core::is_valid_utf8(*no_color_value);
}

bool color_from_env() {
  const char* v = std::getenv("NO_COLOR");
  return color_from_no_color(v ? std::optional<std::string_view>(v) : std::nullopt);
}

void ConsoleOutput::write(const Event& e) {
  auto line = format_text(e, color_);
  line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace brindlecrest::core::log
