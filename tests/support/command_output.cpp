#include "support/command_output.hpp"

#include <cstdio>

namespace brindlecrest::testing {

std::optional<std::string> command_output(const std::string& shell_command) {
  FILE* p = ::popen(shell_command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

}  // namespace brindlecrest::testing
