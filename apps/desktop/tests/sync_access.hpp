#pragma once

// What the desktop's tests see and set of the synchronizer beyond its commands: members without a
// browser behind them, and whether its slots are empty and free right now.

#include <initializer_list>
#include <mutex>
#include <string>

#include "desktop/services/profiles/profile_runtime.hpp"
#include "desktop/services/profiles/synchronizer.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::testing {

struct SynchronizerAccess {
  static void set_members(services::Synchronizer& sync, std::string master, std::initializer_list<const char*> slaves) {
    std::unique_lock lock(sync.members_mu_);
    sync.deps_.profiles->set_sync_role(master, services::SyncRole::Master);
    for (const char* s : slaves) sync.deps_.profiles->set_sync_role(s, services::SyncRole::Slave);
  }
  // No session, capture or forwarder held, and none of their locks taken.
  static bool idle(services::Synchronizer& sync) {
    auto session = sync.session_.try_read();
    auto capture = sync.capture_.try_read();
    auto forwarder = sync.forwarder_.try_read();
    return session && !**session && capture && !**capture && forwarder && !**forwarder;
  }
};

inline services::Synchronizer& synchronizer_of(const AppState& state) { return *state.services().synchronizer; }

}  // namespace brindlecrest::desktop::testing
