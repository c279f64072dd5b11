#pragma once

#include <cstdint>
#include <string>

#include "storage/error.hpp"

namespace brindlecrest::desktop::errors {

// A store failure of the AI usage page: of the review switch (a setting, said as the store says
// it), or of the usage records (said as the run service says a store failure: "Storage error: ").
struct AiUsageError {
  enum class Kind : std::uint8_t { Setting, Usage };
  Kind kind = Kind::Setting;
  storage::StorageError storage;

  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
