#include "support/command_output.hpp"

#include <cstdio>
#include <fstream>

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

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace brindlecrest::testing
