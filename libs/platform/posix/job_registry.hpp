#pragma once

// The process-lifetime guard that stands in for a kill-on-close job object: a watchdog
// process holds the read end of a pipe whose write end only this process has. When this
// process goes away, however it ends, the watchdog reads end-of-file and kills the process
// groups registered with it (and the processes those groups started), then exits.
#include <system_error>

namespace brindlecrest::platform::posix {

// Registers the process group led by `pid`. The watchdog is started on first use; a failed
// start is remembered and returned by every later call.
std::error_code job_register(int pid);

// Forgets `pid` once it has been reaped, so its number is never signalled after reuse.
void job_forget(int pid);

}  // namespace brindlecrest::platform::posix
