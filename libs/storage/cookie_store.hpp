#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cookies.hpp"
#include "storage/database.hpp"

namespace brindlecrest::storage {

// CookieStore over a Database copy.
class DatabaseCookieStore final : public CookieStore {
 public:
  explicit DatabaseCookieStore(Database db) : db_(std::move(db)) {}
  core::Result<void, std::string> upsert_profile_cookies(std::string_view profile_id,
                                                         const std::vector<CookieItem>& cookies) override;
  core::Result<void, std::string> upsert_cookies(const std::vector<ProfileCookies>& entries) override;
  core::Result<std::vector<CookieItem>, std::string> list_cookies(std::string_view profile_id,
                                                                  std::optional<std::string_view> domain) override;
  core::Result<void, std::string> delete_cookies(std::string_view profile_id) override;

 private:
  Database db_;
};

// A profile's saved local storage and IndexedDB with its cookies; errors stay typed.
class SessionStateStore {
 public:
  virtual ~SessionStateStore() = default;
  virtual Result<void> save_session_state(const SessionState& state) = 0;
  virtual Result<SessionState> load_session_state(std::string_view profile_id) = 0;
};

class DatabaseSessionStateStore final : public SessionStateStore {
 public:
  explicit DatabaseSessionStateStore(Database db) : db_(std::move(db)) {}
  Result<void> save_session_state(const SessionState& state) override { return db_.save_session_state(state); }
  Result<SessionState> load_session_state(std::string_view profile_id) override {
    return db_.load_session_state(profile_id);
  }

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
