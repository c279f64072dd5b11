#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "storage/error.hpp"

namespace brindlecrest::desktop::errors {

// A refusal or failure of the system commands' work (settings, logs, the bug report, the window,
// the chunk store): its own kinds with the sentence, or the store's error kept whole.
struct SystemError {
  enum class Kind : std::uint8_t { InvalidInput, NotFound, Internal, Storage };
  Kind kind = Kind::Internal;
  std::string text;
  std::optional<storage::StorageError> storage;

  static SystemError of(storage::StorageError e) { return {Kind::Storage, {}, std::move(e)}; }
  // The sentence; the store's own text for its error.
  std::string display() const { return storage ? storage->display() : text; }
};

}  // namespace brindlecrest::desktop::errors
