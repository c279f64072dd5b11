#include "desktop/state/cluster_stores.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace brindlecrest::desktop {

KnownHostsStore KnownHostsStore::load(std::filesystem::path path) {
  KnownHostsStore store;
  store.path_ = std::move(path);
  std::ifstream in(store.path_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string host, fingerprint;
    if (!(fields >> host >> fingerprint) || host.starts_with('#')) continue;
    (*store.hosts_)[host] = fingerprint;
  }
  return store;
}

std::map<std::string, std::string> KnownHostsStore::entries() const {
  std::lock_guard lock(*mu_);
  return *hosts_;
}

core::Result<ClusterStores, std::string> load_cluster_host_keys(const std::filesystem::path& data_root) {
  const auto ssh = data_root / "ssh";
  std::error_code ec;
  std::filesystem::create_directories(ssh, ec);
  if (ec) return core::Err("Failed to create directory " + ssh.string() + ": " + ec.message());
  return ClusterStores{KnownHostsStore::load(ssh / "known_hosts"), ClusterState{}, KeyStore(ssh / "keys")};
}

}  // namespace brindlecrest::desktop
