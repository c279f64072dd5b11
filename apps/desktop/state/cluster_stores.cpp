#include "desktop/state/cluster_stores.hpp"
#include "platform/owner_only.hpp"

#include <system_error>

namespace brindlecrest::desktop {

core::Result<ClusterStores, StateError> load_cluster_host_keys(const std::filesystem::path& data_root) {
  const auto ssh = data_root / "ssh";
  if (auto made = platform::create_owner_only_dirs(ssh); !made)
    return core::Err(StateError::of(StateError::Kind::Folder,
                                    "Failed to create directory " + ssh.string() + ": " + made.error().io.message()));
  return ClusterStores{std::make_shared<services::KnownHosts>(ssh / "known_hosts"),
                       std::make_shared<services::ClusterState>(52000, 52999), KeyStore(ssh / "keys")};
}

}  // namespace brindlecrest::desktop
