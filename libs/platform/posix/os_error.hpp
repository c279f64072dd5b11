#pragma once

#include <cerrno>
#include <system_error>

namespace brindlecrest::platform {

// The error the last failed system call left in errno.
inline std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace brindlecrest::platform
