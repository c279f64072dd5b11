#include "storage/database_open.hpp"

#include <system_error>

#include "storage/log.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::storage {

namespace {

core::Result<void, DatabaseOpenError> ensure_database_dir(const std::filesystem::path& path) {
  auto dir = path.parent_path();
  if (dir.empty()) return core::Ok;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return core::Err(DatabaseOpenError{DatabaseOpenError::Kind::Internal,
                                       "Failed to create database directory " + dir.string() + ": " + ec.message(),
                                       {}});
  return core::Ok;
}

DatabaseOpenError storage_error(StorageError e) { return {DatabaseOpenError::Kind::Storage, {}, std::move(e)}; }

}  // namespace

core::Result<Database, DatabaseOpenError> open_database(const std::filesystem::path& database_path) {
  TRY(ensure_database_dir(database_path));
  auto db = Database::for_file(database_path);
  if (auto r = db.init_schema(); !r) return core::Err(storage_error(std::move(r).error()));
  log_event(LogLevel::Info, kDbTarget, "SQLite WAL Connection Pool initialized successfully.");
  return db;
}

core::Result<Database, DatabaseOpenError> open_database_with_upkeep(const std::filesystem::path& database_path,
                                                                    const ApiKeySealer& api_keys) {
  auto db = TRY(open_database(database_path));
  if (auto r = db.delete_orphan_rows(); !r) return core::Err(storage_error(std::move(r).error()));
  migrate_legacy_secrets(db, api_keys);
  return db;
}

void run_deferred_upkeep(const Database& db, const ApiKeySealer& api_keys) {
  if (auto r = db.delete_orphan_rows(); !r)
    log_event(LogLevel::Warn, kAppPathsTarget, "Failed to delete orphaned database rows; will retry on next start",
              {{"error", r.error().display()}});
  migrate_legacy_secrets(db, api_keys);
}

void migrate_legacy_secrets(const Database& db, const ApiKeySealer& api_keys) {
  auto proxies = db.seal_legacy_proxy_passwords();
  if (!proxies)
    log_event(LogLevel::Warn, kAppSecretsTarget, "Failed to encrypt legacy proxy passwords; will retry on next start",
              {{"error", proxies.error().display()}});
  else if (proxies->second > 0)
    log_event(LogLevel::Info, kAppSecretsTarget, "Encrypted legacy plaintext proxy passwords at rest",
              {{"sealed", std::to_string(proxies->second)}});
  if (!api_keys || !secrets::codec_installed()) return;
  auto keys = api_keys(db);
  if (!keys)
    log_event(LogLevel::Warn, kAppSecretsTarget, "Failed to encrypt legacy AI provider API keys; will retry on next start",
              {{"error", keys.error()}});
  else if (*keys > 0)
    log_event(LogLevel::Info, kAppSecretsTarget, "Encrypted legacy plaintext AI provider API keys at rest",
              {{"sealed", std::to_string(*keys)}});
}

}  // namespace brindlecrest::storage
