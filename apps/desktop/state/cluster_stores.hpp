#pragma once

// The cluster commands' stores, as far as start-up builds them: the pinned host keys read from
// `ssh/known_hosts`, the key folder `ssh/keys` and the two maps of further cluster state.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.hpp"

namespace brindlecrest::desktop {

// Host to pinned fingerprint ("SHA256:..."), one "host fingerprint" line each in the file.
class KnownHostsStore {
 public:
  // Reads the file when it exists; a missing file is an empty store.
  static KnownHostsStore load(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  std::map<std::string, std::string> entries() const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::string>> hosts_ = std::make_shared<std::map<std::string, std::string>>();
};

class KeyStore {
 public:
  explicit KeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

struct ClusterState {
  std::uint16_t first_port = 52000;
  std::uint16_t last_port = 52999;
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::string>> tunnels = std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::map<std::string, std::string>> workers = std::make_shared<std::map<std::string, std::string>>();
};

struct ClusterStores {
  KnownHostsStore known_hosts;
  ClusterState cluster;
  KeyStore keys;
};

// Creates `ssh` under the data root (its failure is the error) and builds the three stores.
core::Result<ClusterStores, std::string> load_cluster_host_keys(const std::filesystem::path& data_root);

}  // namespace brindlecrest::desktop
