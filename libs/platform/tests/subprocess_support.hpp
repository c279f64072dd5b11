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

// Forks an owner for a test that kills it: the copy runs `start` with the write end of a pipe
// (its report to the test), exits when that fails and otherwise waits to be killed. Gives the
// owner's pid and the read end of the pipe. With `cgroups` false the owner's job holds its
// children without cgroups.
struct Owner {
  int pid = -1;
  int report = -1;
};
Owner fork_owner(const std::function<bool(int report)>& start, bool cgroups = true);

}  // namespace brindlecrest::platform::testing
