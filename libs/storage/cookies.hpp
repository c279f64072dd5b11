#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "storage/error.hpp"

namespace brindlecrest::storage {

struct CookieItem {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  double expires = -1.0;
  bool http_only = false;
  bool secure = false;
  std::string same_site;

  // A JSON array of cookie objects: all eight keys required, once each; others ignored.
  static core::Result<std::vector<CookieItem>, core::json::JsonError> list_from_json(std::string_view text);

  friend bool operator==(const CookieItem&, const CookieItem&) = default;
};

struct ProfileCookies {
  std::string profile_id;
  std::vector<CookieItem> cookies;
};

struct SessionState {
  std::string profile_id;
  std::vector<CookieItem> cookies;
  std::map<std::string, std::string> local_storage;
  std::map<std::string, std::string> indexed_db;
  std::int64_t updated_at = 0;  // 0 on save means "now"
};

// The profiles' stored cookies for the parts above the store; failures are store errors.
class CookieStore {
 public:
  virtual ~CookieStore() = default;
  virtual Result<void> upsert_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& cookies) = 0;
  virtual Result<void> upsert_cookies(const std::vector<ProfileCookies>& entries) = 0;
  virtual Result<std::vector<CookieItem>> list_cookies(std::string_view profile_id,
                                                       std::optional<std::string_view> domain) = 0;
  virtual Result<void> delete_cookies(std::string_view profile_id) = 0;
  // Upserts `stored` and deletes `removed` (by name, domain and path) in one transaction.
  virtual Result<void> change_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& stored,
                                              const std::vector<CookieItem>& removed) = 0;
};

}  // namespace brindlecrest::storage
