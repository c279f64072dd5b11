#pragma once

namespace brindlecrest::desktop {

// The whole life of the program: command line, data folder, the one-instance lock, logging,
// the secret codec, the shared state, the command table, the window shell and its run.
// Answers the process's exit status.
int run_desktop(int argc, char** argv);

}  // namespace brindlecrest::desktop
