#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "proto/settings.hpp"
#include "storage/database.hpp"

namespace brindlecrest::storage {

// The key-value table `app_settings`, with the global settings under the key 'global'. The
// store never reads the values of the other keys.
class SettingsRepository {
 public:
  explicit SettingsRepository(Database db) : db_(std::move(db)) {}

  Result<std::optional<std::string>> get_app_setting(std::string_view key) const;
  Result<void> put_app_setting(std::string_view key, std::string_view value_json) const;
  // Reads the key's value and stores what `change` makes of it, inside one BEGIN IMMEDIATE
  // transaction so that a writer in another process cannot come in between. `change` answers
  // none to leave the row as it is.
  using Change = std::function<std::optional<std::string>(const std::optional<std::string>& stored)>;
  Result<void> update_app_setting(std::string_view key, const Change& change) const;
  // The defaults for a missing or unreadable 'global' row.
  Result<proto::AppSettings> load_app_settings() const;
  Result<void> save_app_settings(const proto::AppSettings& settings) const;

 private:
  Database db_;
};

}  // namespace brindlecrest::storage
