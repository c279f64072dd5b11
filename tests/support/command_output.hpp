#pragma once

#include <optional>
#include <string>

namespace brindlecrest::testing {

// Runs a fixed command line of a benchmark's own (through the shell) and answers everything it
// printed; none when it could not be started.
std::optional<std::string> command_output(const std::string& shell_command);

// The machine's load average as /proc/loadavg gives it ("1.00 0.80 0.75": 1, 5 and 15 minutes),
// printed beside a benchmark's rounds.
std::string load_average();

}  // namespace brindlecrest::testing
