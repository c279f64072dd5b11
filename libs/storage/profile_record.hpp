#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "proto/fingerprint_config.hpp"
#include "proto/proxy_config.hpp"

namespace brindlecrest::storage {

using proto::FingerprintConfig;
using proto::ProxyConfig;

// A stored profile. The proxy password is plain in memory and sealed in the column.
struct ProfileRecord {
  std::string id;
  std::string name;
  std::string group_id;
  std::optional<FingerprintConfig> fingerprint;
  std::optional<ProxyConfig> proxy;
  std::map<std::string, std::string> custom_fields;
  std::vector<std::string> tags;
  std::string active_snapshot_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string start_url;

  // The record as a JSON value for outside assistants. A non-empty proxy password is written as
  // kMaskedSecret: what reaches an assistant must not carry the opened secret.
  core::json::Value serialize() const;

  friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};

inline constexpr std::string_view kMaskedSecret = "********";

// The four JSON texts of one row, in column order.
struct ProfileJsonColumns {
  std::string fingerprint_json;
  std::string proxy_json;
  std::string custom_fields_json;
  std::string tags_json;
};

struct ProfileListQuery {
  std::optional<std::string> group_id;
  // Matches the name, the id, the group or one of the tags (SQL LIKE: `%` and `_` are wildcards).
  std::optional<std::string> search;
  std::optional<std::string> tag;
  // Only these profiles (none given: every profile), and never these.
  std::optional<std::vector<std::string>> only_ids;
  std::vector<std::string> except_ids;
  std::optional<std::string> sort_by;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  bool descending = true;
};

// Figures over every stored profile, whatever a list shows.
struct ProfileFleet {
  std::int64_t total = 0;
  std::int64_t with_proxy = 0;  // profiles whose proxy names a host
  std::vector<std::string> groups;  // the distinct non-empty groups, in byte order
};

struct ProfilePage {
  std::vector<ProfileRecord> items;
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

}  // namespace brindlecrest::storage
