#include "app/database_open.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "storage/cas/cas_store.hpp"
#include "storage/secrets.hpp"
#include "storage/secrets_repo.hpp"
#include "storage/settings_repo.hpp"
#include "storage/stored_json.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::app {

namespace {

namespace secrets = storage::secrets;

constexpr std::string_view kDbTarget = "brindlecrest_storage::db";
constexpr std::string_view kAppPathsTarget = "brindlecrest_app::app_paths";
constexpr std::string_view kAppSecretsTarget = "brindlecrest_app::secrets";

core::Result<void, DatabaseOpenError> ensure_database_dir(const std::filesystem::path& path) {
  auto dir = path.parent_path();
  if (dir.empty()) return core::Ok;
  if (auto made = platform::create_owner_only_dirs(dir); !made)
    return core::Err(DatabaseOpenError::internal("Failed to create database directory " + dir.string() + ": " +
                                                 made.error().io.message()));
  return core::Ok;
}

template <class T>
core::Result<T, DatabaseOpenError> storage_result(storage::Result<T>&& r) {
  if (!r) return core::Err(DatabaseOpenError::from_storage(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return core::Ok;
  } else {
    return std::move(r).value();
  }
}

std::string location_of(const storage::Database& db) { return db.pool()->location().value_or(":memory:"); }

// Runs before anything writes: a damaged file must stay exactly as it was found, for a backup
// or a repair to start from.
core::Result<void, DatabaseOpenError> check_integrity(const storage::Database& db) {
  auto problems = TRY(storage_result(db.quick_check()));
  if (!problems.empty()) return core::Err(DatabaseOpenError::damaged(location_of(db), std::move(problems)));
  return core::Ok;
}

// The file and its companions hold every profile's cookies: the owner's alone. SQLite gives a
// new write-ahead log and index the mode of the file; the ones it already made are narrowed here.
void narrow_to_owner(const std::filesystem::path& database_path) {
  namespace fs = std::filesystem;
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path p = database_path.string() + suffix;
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st) || (st.permissions() & kOthers) == fs::perms::none) continue;
    fs::permissions(p, kOthers, fs::perm_options::remove, ec);
  }
}

core::Result<storage::Database, DatabaseOpenError> open_with(const std::filesystem::path& database_path) {
  TRY(ensure_database_dir(database_path));
  // Made owner-only before SQLite opens it, which gives its journal files the same mode. A
  // failure here shows when SQLite opens the file.
  (void)platform::create_owner_only_file(database_path);
  auto db = storage::Database::for_file(database_path);
  TRY(check_integrity(db));
  TRY(storage_result(db.init_schema()));
  narrow_to_owner(database_path);
  core::log::info(kDbTarget, "SQLite WAL Connection Pool initialized successfully.");
  return db;
}

// A database that is missing or empty while the chunk store holds snapshots was lost, not never
// made: a new one in its place would know none of the profiles, and its collection would take
// their chunks.
core::Result<void, DatabaseOpenError> refuse_lost_database(const platform::AppPaths& paths) {
  namespace fs = std::filesystem;
  const fs::path path = paths.database_path();
  std::error_code ec;
  const auto st = fs::status(path, ec);
  const bool missing = st.type() == fs::file_type::not_found;
  bool empty = false;
  if (!missing && fs::is_regular_file(st)) {
    const auto size = fs::file_size(path, ec);
    empty = !ec && size == 0;
  }
  if ((missing || empty) && storage::cas::CasStore::holds_chunks(paths.cas_dir())) {
    return core::Err(DatabaseOpenError::lost(path.string(), paths.cas_dir().string(), empty));
  }
  return core::Ok;
}

}  // namespace

std::string DatabaseOpenError::display() const {
  switch (kind) {
    case Kind::Internal: return "Internal error: " + text;
    case Kind::Storage: return "Storage error: " + storage.display();
    case Kind::Damaged: {
      std::string out = "The database file " + text +
                        " is damaged and was left unchanged (restore it from a backup, or move it aside "
                        "together with the chunk store folder cas beside it to start with no profiles): ";
      for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : "") + problems[i];
      return out;
    }
    case Kind::Lost:
      return "The database file " + text + (empty_file ? " is empty" : " is missing") + ", but the chunk store " +
             chunk_store + " holds saved snapshots: a new database would know none of the profiles, so none was made" +
             (empty_file ? " and the file was left as it is" : "") + ". Restore " + text + " from a backup, or move " +
             chunk_store + " aside to start with no profiles.";
  }
  return text;
}

core::Result<std::uint32_t, DatabaseOpenError> seal_plaintext_api_keys(const storage::Database& db) {
  const storage::SecretCodec* codec = secrets::installed_codec();
  if (!codec) return 0u;
  return seal_plaintext_api_keys_with(db, *codec);
}

core::Result<std::uint32_t, DatabaseOpenError> seal_plaintext_api_keys_with(const storage::Database& db,
                                                                            const storage::SecretCodec& codec) {
  std::uint32_t sealed = 0;
  std::optional<DatabaseOpenError> failed;
  // One transaction from the read to the write: a provider saved meanwhile (by this process or the
  // tool server) is neither lost under the old list nor left half rewritten by a crash.
  auto change = [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
    if (!stored) return std::nullopt;
    // Read order is kept: members and keys other than the API key are written back as they were.
    auto list = storage::json::parse(*stored);
    if (!list) {
      failed = DatabaseOpenError::from_storage(list.error());
      return std::nullopt;
    }
    if (!list->is_array()) return std::nullopt;
    for (auto& provider : list->array_items()) {
      if (!provider.is_object()) continue;
      auto* key = provider.find("api_key");
      if (!key || !key->is_string() || key->string().empty() || secrets::is_well_formed_sealed(key->string())) continue;
      auto* name = provider.find("name");
      if (!name || !name->is_string()) name = provider.find("id");
      std::string who = name && name->is_string() ? name->string() : std::string();
      auto text = secrets::seal_with_codec(key->string(), codec);
      if (!text) {
        failed = DatabaseOpenError::from_storage(std::move(text).error());
        return std::nullopt;
      }
      auto back = secrets::open_sealed(*text, codec);
      if (!back || *back != key->string()) {
        failed = DatabaseOpenError::internal("Sealed API key of AI provider '" + who +
                                             "' did not decrypt back to the original; nothing was changed");
        return std::nullopt;
      }
      key->string() = std::move(*text);
      ++sealed;
    }
    if (sealed == 0) return std::nullopt;
    std::string out;
    core::json::append_compact(out, *list);
    return out;
  };
  TRY(storage_result(storage::SettingsRepository(db).update_app_setting("ai_providers", change)));
  if (failed) return core::Err(std::move(*failed));
  return sealed;
}

core::Result<storage::Database, DatabaseOpenError> open_database(const std::filesystem::path& database_path) {
  return open_with(database_path);
}

core::Result<storage::Database, DatabaseOpenError> open_database_with_upkeep(const std::filesystem::path& database_path,
                                                                             const ApiKeySealer& api_keys) {
  auto db = TRY(open_with(database_path));
  TRY(storage_result(db.delete_orphan_rows()));
  migrate_legacy_secrets(db, api_keys);
  return db;
}

core::Result<storage::Database, DatabaseOpenError> open_database(const platform::AppPaths& paths) {
  TRY(refuse_lost_database(paths));
  return open_database(paths.database_path());
}

core::Result<storage::Database, DatabaseOpenError> open_database_with_upkeep(const platform::AppPaths& paths,
                                                                             const ApiKeySealer& api_keys) {
  TRY(refuse_lost_database(paths));
  return open_database_with_upkeep(paths.database_path(), api_keys);
}

void run_deferred_upkeep(const storage::Database& db, const ApiKeySealer& api_keys) {
  if (auto r = db.delete_orphan_rows(); !r)
    core::log::warn(kAppPathsTarget, "Failed to delete orphaned database rows; will retry on next start",
                    {{"error", r.error().display()}});
  migrate_legacy_secrets(db, api_keys);
}

void migrate_legacy_secrets(const storage::Database& db, const ApiKeySealer& api_keys) {
  auto proxies = storage::SecretRepository(db).seal_legacy_proxy_passwords();
  if (!proxies)
    core::log::warn(kAppSecretsTarget, "Failed to encrypt legacy proxy passwords; will retry on next start",
                    {{"error", proxies.error().display()}});
  else if (proxies->second > 0)
    core::log::info(kAppSecretsTarget, "Encrypted legacy plaintext proxy passwords at rest",
                    {{"sealed", proxies->second}});
  if (!api_keys || !secrets::codec_installed()) return;
  auto keys = api_keys(db);
  if (!keys)
    core::log::warn(kAppSecretsTarget, "Failed to encrypt legacy AI provider API keys; will retry on next start",
                    {{"error", keys.error().display()}});
  else if (*keys > 0)
    core::log::info(kAppSecretsTarget, "Encrypted legacy plaintext AI provider API keys at rest", {{"sealed", *keys}});
}

}  // namespace brindlecrest::app
