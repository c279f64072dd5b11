#include "platform/log_sink.hpp"

#include <cstdio>
#include <string>

namespace brindlecrest::platform {

void log_warning(std::string_view target, std::string_view message) {
  std::string line = "WARN ";
  line.append(target).append(": ").append(message).append("\n");
  std::fputs(line.c_str(), stderr);
}

}  // namespace brindlecrest::platform
