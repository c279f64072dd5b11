#pragma once

#include <cstddef>

#include "platform/app_paths.hpp"

namespace brindlecrest::app {

// Removes the temporary files that the program's atomic writes under the data root left when
// the process was killed mid-write (the macros and their recovery files and marks, the telemetry
// queue, the cluster keys, run artifacts, the browser settings in persistent profile folders).
// A file that a living writer (the tool server, say) still holds stays. Returns how many went.
std::size_t remove_stray_temp_files(const platform::AppPaths& paths);

}  // namespace brindlecrest::app
