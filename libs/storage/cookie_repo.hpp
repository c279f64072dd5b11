#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/cookies.hpp"
#include "storage/database.hpp"

namespace brindlecrest::storage {

// Inserts or replaces the profile's cookies on a connection whose transaction the caller holds,
// so that they are stored together with other rows.
Result<void> upsert_cookies_on(Connection& conn, std::string_view profile_id, const std::vector<CookieItem>& cookies,
                               std::int64_t now);

// The tables `profile_cookies` and `profile_session_states`.
class CookieRepository {
 public:
  explicit CookieRepository(Database db) : db_(std::move(db)) {}

  Result<void> upsert_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& cookies) const;
  // All entries in one transaction; an empty list takes no connection.
  Result<void> upsert_cookies(const std::vector<ProfileCookies>& entries) const;
  Result<std::vector<CookieItem>> list_cookies(std::string_view profile_id,
                                               std::optional<std::string_view> domain = {}) const;
  Result<void> delete_cookies(std::string_view profile_id) const;
  // Upserts `stored` and deletes `removed` (by name, domain and path; an empty path is "/") in one
  // transaction; both empty takes no connection.
  Result<void> change_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& stored,
                                      const std::vector<CookieItem>& removed) const;
  Result<void> save_session_state(const SessionState& state) const;
  // ProfileNotFound when the profile has no saved state.
  Result<SessionState> load_session_state(std::string_view profile_id) const;
  Result<std::unordered_map<std::string, std::int64_t>> list_session_state_times() const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
