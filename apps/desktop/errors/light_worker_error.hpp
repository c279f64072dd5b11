#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_error.hpp"

namespace brindlecrest::desktop::errors {

struct LightWorkerError {
  enum class Kind : std::uint8_t {
    LimitReached,  // every place up to max_active_light_workers is taken
    NotRunning,    // the profile has no light worker
    Engine,        // the engine could not start or could not fetch
  };
  Kind kind = Kind::Engine;
  std::uint64_t limit = 0;                // LimitReached
  std::optional<engine::EngineError> engine;  // Engine
  std::string profile_id;

  // "Maximum active light worker limit reached (N)", "Light worker error: ..."
  std::string display() const;
};

}  // namespace brindlecrest::desktop::errors
