#pragma once

#include <functional>
#include <string>

namespace brindlecrest::platform::testing {

struct ChildRun {
  int exit_code = -1;
  std::string out;  // what the body wrote to standard output
  std::string err;  // ... and to standard error
};

// Runs `body` in a forked copy of the test process, so it may change the environment and
// the current directory freely. The body's return value is the exit code.
ChildRun run_forked(const std::function<int()>& body);

}  // namespace brindlecrest::platform::testing
