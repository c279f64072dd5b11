#pragma once

// How the failures that reach the command layer most often become the front end's error.

#include "core/async/join_error.hpp"
#include "desktop/dto/app_error.hpp"
#include "storage/error.hpp"

namespace brindlecrest::desktop::commands {

// `Internal` with "Task join error: " and the failure's text.
dto::AppErrorDto from_join_error(const core::async::JoinError& error);

// The code of the store's kind with its display text: missing records are `NotFound`, lease and
// uniqueness clashes `Conflict`, a bad path `InvalidInput`, everything else `Internal`.
dto::AppErrorDto from_storage_error(const storage::StorageError& error);

}  // namespace brindlecrest::desktop::commands
