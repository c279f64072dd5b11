#include "grid/network_wait.hpp"

namespace brindlecrest::grid {

std::string_view to_string(NetworkWait wait) {
  return wait == NetworkWait::ControlLost ? "ControlLost" : "ProxyUnreachable";
}

NetworkWaitRegistry::NetworkWaitRegistry() : tx_(core::async::broadcast::channel<NetworkWaitChange>(kCapacity).first) {}

void NetworkWaitRegistry::set(std::string_view profile_id, std::optional<NetworkWait> state) {
  std::lock_guard lock(mu_);
  auto it = states_.find(profile_id);
  const std::optional<NetworkWait> current = it == states_.end() ? std::nullopt : it->second;
  if (current == state) return;
  if (it == states_.end()) {
    states_.emplace(std::string(profile_id), state);
  } else {
    it->second = state;
  }
  // Sent under the lock so that receivers see the changes in the order they were stored.
  (void)tx_.send(NetworkWaitChange{std::string(profile_id), state});
}

std::optional<NetworkWait> NetworkWaitRegistry::get(std::string_view profile_id) const {
  std::lock_guard lock(mu_);
  auto it = states_.find(profile_id);
  return it == states_.end() ? std::nullopt : it->second;
}

std::vector<NetworkWaitChange> NetworkWaitRegistry::snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<NetworkWaitChange> out;
  out.reserve(states_.size());
  for (const auto& [id, state] : states_) out.emplace_back(id, state);
  return out;
}

}  // namespace brindlecrest::grid
