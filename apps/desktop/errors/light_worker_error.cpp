#include "desktop/errors/light_worker_error.hpp"

namespace brindlecrest::desktop::errors {

std::string LightWorkerError::display() const {
  switch (kind) {
    case Kind::LimitReached: return "Maximum active light worker limit reached (" + std::to_string(limit) + ")";
    case Kind::NotRunning: return "Light worker of profile " + profile_id + " is not running";
    case Kind::Engine: break;
  }
  return "Light worker error: " + (engine ? engine->display() : std::string("unknown"));
}

}  // namespace brindlecrest::desktop::errors
