#include "storage/settings_repo.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::string_view kGetSetting = "SELECT value_json FROM app_settings WHERE key = ?1";
constexpr std::string_view kPutSetting =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";
constexpr std::string_view kGetGlobal = "SELECT value_json FROM app_settings WHERE key = 'global'";
constexpr std::string_view kPutGlobal =
    "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('global', ?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at";

}  // namespace

Result<std::optional<std::string>> SettingsRepository::get_app_setting(std::string_view key) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kGetSetting));
  return TRY(query_optional(*stmt, one_text, key));
}

Result<void> SettingsRepository::put_app_setting(std::string_view key, std::string_view value_json) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kPutSetting));
  TRY(execute_with(*stmt, key, value_json, db_.unix_now()));
  return core::Ok;
}

Result<void> SettingsRepository::update_app_setting(std::string_view key, const Change& change) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  auto* get = TRY(conn->cached(kGetSetting));
  auto stored = TRY(query_optional(*get, one_text, key));
  auto next = change(stored);
  if (next) {
    auto* put = TRY(conn->cached(kPutSetting));
    TRY(execute_with(*put, key, *next, db_.unix_now()));
  }
  TRY(tx.commit());
  return core::Ok;
}

Result<proto::AppSettings> SettingsRepository::load_app_settings() const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kGetGlobal));
  auto text = TRY(query_optional(*stmt, one_text));
  if (!text) return proto::AppSettings{};
  return proto::AppSettings::from_stored_text(*text);
}

Result<void> SettingsRepository::save_app_settings(const proto::AppSettings& settings) const {
  std::string text = settings.serialize();
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kPutGlobal));
  TRY(execute_with(*stmt, text, db_.unix_now()));
  return core::Ok;
}

}  // namespace brindlecrest::storage
