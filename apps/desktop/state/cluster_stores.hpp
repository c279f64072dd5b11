#pragma once

// The cluster commands' stores, as far as start-up builds them: the pinned host keys read from
// `ssh/known_hosts`, the key folder `ssh/keys` and the registered nodes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "desktop/services/system/cluster.hpp"
#include "desktop/state/state_error.hpp"

namespace brindlecrest::desktop {

class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

struct ClusterStores {
  std::shared_ptr<services::KnownHosts> known_hosts;
  std::shared_ptr<services::ClusterState> cluster;
  KeyStore keys;
};

// Creates `ssh` under the data root (its failure is the error) and builds the three stores; the
// tunnels take their local ports from 52000 to 52999.
core::Result<ClusterStores, StateError> load_cluster_host_keys(const std::filesystem::path& data_root);

}  // namespace brindlecrest::desktop
