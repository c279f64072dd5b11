#pragma once

#include <optional>
#include <string>

namespace brindlecrest::testing {

// Runs a fixed command line of a benchmark's own (through the shell) and answers everything it
// printed; none when it could not be started.
std::optional<std::string> command_output(const std::string& shell_command);

}  // namespace brindlecrest::testing
