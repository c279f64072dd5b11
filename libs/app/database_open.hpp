#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"
#include "storage/error.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::app {

// Why the database could not be opened at start, or a start-up job failed. The run service maps
// it into its own error with the same display texts.
struct DatabaseOpenError {
  // Lost: the file is missing or empty while the chunk store holds snapshots, which a new empty
  // database would not know.
  enum class Kind { Internal, Storage, Damaged, Lost };
  Kind kind = Kind::Internal;
  // Internal: the text. Damaged, Lost: the file's path.
  std::string text;
  storage::StorageError storage;      // Storage
  std::vector<std::string> problems;  // Damaged: what the integrity check found
  std::string chunk_store;            // Lost: the chunk store's folder
  bool empty_file = false;            // Lost: the file is there, with no byte in it

  static DatabaseOpenError internal(std::string text) { return {Kind::Internal, std::move(text), {}, {}}; }
  static DatabaseOpenError from_storage(storage::StorageError e) { return {Kind::Storage, {}, std::move(e), {}}; }
  static DatabaseOpenError damaged(std::string path, std::vector<std::string> problems) {
    return {Kind::Damaged, std::move(path), {}, std::move(problems)};
  }
  static DatabaseOpenError lost(std::string path, std::string chunk_store, bool empty_file) {
    return {Kind::Lost, std::move(path), {}, {}, std::move(chunk_store), empty_file};
  }

  std::string display() const;
};

// Seals the language-model providers' plain-text API keys; answers how many it sealed. Provided
// by the provider code.
using ApiKeySealer = std::function<core::Result<std::uint32_t, DatabaseOpenError>(const storage::Database&)>;

// The default ApiKeySealer: seals every non-empty, not yet sealed "api_key" of the provider list
// stored under "ai_providers", verifying each by opening it again; saves the list once, and only
// when something was sealed. Does nothing without a codec.
core::Result<std::uint32_t, DatabaseOpenError> seal_plaintext_api_keys(const storage::Database& db);
// The same with `codec`; the list is read, sealed and written back in one transaction.
core::Result<std::uint32_t, DatabaseOpenError> seal_plaintext_api_keys_with(const storage::Database& db,
                                                                            const storage::SecretCodec& codec);

// Creates the file's folder, checks an existing file for damage before anything writes to it (a
// damaged one fails the opening as Damaged, naming the file, and is left as it is), builds the
// pool (16 connections, 30 s wait) and the schema. The file and its write-ahead log are made
// the owner's alone.
core::Result<storage::Database, DatabaseOpenError> open_database(const std::filesystem::path& database_path);
// The database of the data root: `paths.database_path()`. A file that is missing or empty while
// the chunk store (`paths.cas_dir()`) holds snapshots fails as Lost and is not made anew: a new
// database would know none of the profiles.
core::Result<storage::Database, DatabaseOpenError> open_database(const platform::AppPaths& paths);
// The same, with the start-up upkeep inline after the schema: the orphan sweep (whose failure
// fails the opening) and the secret sealing.
core::Result<storage::Database, DatabaseOpenError> open_database_with_upkeep(
    const std::filesystem::path& database_path, const ApiKeySealer& api_keys = seal_plaintext_api_keys);
core::Result<storage::Database, DatabaseOpenError> open_database_with_upkeep(
    const platform::AppPaths& paths, const ApiKeySealer& api_keys = seal_plaintext_api_keys);
// The start-up upkeep in the background: the orphan sweep and the secret sealing. Failures are
// logged and retried at the next start.
void run_deferred_upkeep(const storage::Database& db, const ApiKeySealer& api_keys = seal_plaintext_api_keys);
// Seals legacy plain-text secrets; logs its outcome and never fails.
void migrate_legacy_secrets(const storage::Database& db, const ApiKeySealer& api_keys = seal_plaintext_api_keys);

}  // namespace brindlecrest::app
