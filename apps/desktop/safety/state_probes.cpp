#include "desktop/safety/state_probes.hpp"

#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop {

StateGateProbes::StateGateProbes(const AppState& state) : p_(state.services().gate->probes()) {}

}  // namespace brindlecrest::desktop
