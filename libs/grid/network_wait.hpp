#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/broadcast.hpp"

namespace brindlecrest::grid {

// Why a profile's network is held back.
enum class NetworkWait { ControlLost, ProxyUnreachable };

// "ControlLost", "ProxyUnreachable".
std::string_view to_string(NetworkWait wait);

// One change: the profile and its new state (none: not held back).
using NetworkWaitChange = std::pair<std::string, std::optional<NetworkWait>>;

// The current network-wait state per profile, with a 128-slot broadcast of every change.
// A stored "none" stays as an entry; a profile without an entry reads as none.
class NetworkWaitRegistry {
 public:
  static constexpr std::size_t kCapacity = 128;

  NetworkWaitRegistry();

  // Stores and announces the state only when it differs from the stored one. Never fails.
  void set(std::string_view profile_id, std::optional<NetworkWait> state);
  std::optional<NetworkWait> get(std::string_view profile_id) const;
  // Every stored entry once, in profile order.
  std::vector<NetworkWaitChange> snapshot() const;
  // Sees only changes sent after it was made.
  core::async::broadcast::Receiver<NetworkWaitChange> subscribe() const { return tx_.subscribe(); }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::optional<NetworkWait>, std::less<>> states_;
  core::async::broadcast::Sender<NetworkWaitChange> tx_;
};

}  // namespace brindlecrest::grid
