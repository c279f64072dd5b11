#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/saved_proxy.hpp"

namespace brindlecrest::storage {

// The `saved_proxies` table: upstream proxies kept for reuse, one per endpoint.
class SavedProxyRepository {
 public:
  explicit SavedProxyRepository(Database db) : db_(std::move(db)) {}

  Result<std::optional<SavedProxyRecord>> get_saved_proxy(std::string_view id) const;
  // Newest first; one unreadable row fails the list with CorruptRecord.
  Result<std::vector<SavedProxyRecord>> list_saved_proxies() const;
  // Entries whose endpoint (or id) is already stored are skipped and counted.
  Result<InsertedSavedProxies> insert_saved_proxies(const std::vector<NewSavedProxy>& entries, std::int64_t now) const;
  // SavedProxyNotFound, or SavedProxyConflict naming the entry that already has the endpoint.
  Result<SavedProxyRecord> update_saved_proxy(std::string_view id, const ProxyConfig& proxy, std::string_view label,
                                              std::int64_t now) const;
  Result<std::uint32_t> delete_saved_proxies(const std::vector<std::string>& ids) const;
  Result<void> record_proxy_tests(const std::vector<ProxyTestResult>& results, std::int64_t tested_at) const;
  // How many profiles use each endpoint (keyed by endpoint_key).
  Result<std::map<std::string, std::uint32_t>> count_profiles_by_endpoint() const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
