#pragma once

#include <string>
#include <vector>

namespace brindlecrest::grid {

// The running browsers' profiles, by whether their fingerprint guard is attached, each sorted.
struct GuardStates {
  std::vector<std::string> guarded;
  std::vector<std::string> unguarded;
};

}  // namespace brindlecrest::grid
