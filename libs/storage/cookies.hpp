#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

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
  static core::Result<std::vector<CookieItem>, std::string> list_from_json(std::string_view text);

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

}  // namespace brindlecrest::storage
