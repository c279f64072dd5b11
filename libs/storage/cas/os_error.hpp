#pragma once

#include <cerrno>
#include <system_error>

#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// The calling thread's last system error, as the store reports it.
inline StorageError errno_io() { return StorageError::io(std::error_code(errno, std::generic_category())); }

}  // namespace brindlecrest::storage::cas
