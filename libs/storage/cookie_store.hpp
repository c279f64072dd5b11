#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "storage/cookie_repo.hpp"
#include "storage/cookies.hpp"

namespace brindlecrest::storage {

// CookieStore over the cookie repository.
class DatabaseCookieStore final : public CookieStore {
 public:
  explicit DatabaseCookieStore(Database db) : repo_(std::move(db)) {}
  Result<void> upsert_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& cookies) override {
    return repo_.upsert_profile_cookies(profile_id, cookies);
  }
  Result<void> upsert_cookies(const std::vector<ProfileCookies>& entries) override {
    return repo_.upsert_cookies(entries);
  }
  Result<std::vector<CookieItem>> list_cookies(std::string_view profile_id,
                                               std::optional<std::string_view> domain) override {
    return repo_.list_cookies(profile_id, domain);
  }
  Result<void> delete_cookies(std::string_view profile_id) override { return repo_.delete_cookies(profile_id); }
  Result<void> change_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& stored,
                                      const std::vector<CookieItem>& removed) override {
    return repo_.change_profile_cookies(profile_id, stored, removed);
  }

 private:
  CookieRepository repo_;
};

// A profile's saved local storage and IndexedDB with its cookies.
class SessionStateStore {
 public:
  virtual ~SessionStateStore() = default;
  virtual Result<void> save_session_state(const SessionState& state) = 0;
  virtual Result<SessionState> load_session_state(std::string_view profile_id) = 0;
};

class DatabaseSessionStateStore final : public SessionStateStore {
 public:
  explicit DatabaseSessionStateStore(Database db) : repo_(std::move(db)) {}
  Result<void> save_session_state(const SessionState& state) override { return repo_.save_session_state(state); }
  Result<SessionState> load_session_state(std::string_view profile_id) override {
    return repo_.load_session_state(profile_id);
  }

 private:
  CookieRepository repo_;
};

}  // namespace brindlecrest::storage
