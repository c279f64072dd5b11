#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/proxy_config.hpp"

namespace brindlecrest::storage {

using proto::ProxyConfig;

// The saved proxies' uniqueness key: scheme|host (trimmed, ASCII lower case)|port|username
// (trimmed).
std::string endpoint_key(const ProxyConfig& proxy);

struct SavedProxyRecord {
  std::string id;
  ProxyConfig proxy;  // password opened
  std::string label;
  std::string last_test_json;  // opaque, as the caller gave it
  std::int64_t last_tested_at = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const SavedProxyRecord&, const SavedProxyRecord&) = default;
};

struct NewSavedProxy {
  std::string id;
  ProxyConfig proxy;
  std::string label;
};

struct InsertedSavedProxies {
  std::vector<SavedProxyRecord> inserted;
  std::size_t skipped = 0;
};

struct ProxyTestResult {
  std::string id;
  std::string result_json;
};

}  // namespace brindlecrest::storage
