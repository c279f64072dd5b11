#pragma once

// What the HTTP engine takes of the store: a stored profile as the identity a fetch goes out
// under, and the profiles' stored cookies as the engine's cookie store.

#include <memory>

#include "engine/cookie_jar.hpp"
#include "engine/request.hpp"
#include "storage/cookies.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::app {

// The profile's id, user agent, languages and proxy; the engine's browser version is the one for
// the user agent's Chrome version. A record without a fingerprint goes out as the engine's
// default browser.
engine::EngineProfile engine_profile_for(const storage::ProfileRecord& record);

// The engine's CookieStore over the store's: the same rows, failures as the store's display text.
class EngineCookieStore final : public engine::CookieStore {
 public:
  explicit EngineCookieStore(std::shared_ptr<storage::CookieStore> store) : store_(std::move(store)) {}
  core::Result<std::vector<engine::Cookie>, std::string> list_cookies(std::string_view profile_id) override;
  core::Result<void, std::string> upsert_profile_cookies(std::string_view profile_id,
                                                         const std::vector<engine::Cookie>& cookies) override;
  core::Result<void, std::string> change_profile_cookies(std::string_view profile_id,
                                                         const std::vector<engine::Cookie>& stored,
                                                         const std::vector<engine::Cookie>& removed) override;

 private:
  std::shared_ptr<storage::CookieStore> store_;
};

}  // namespace brindlecrest::app
