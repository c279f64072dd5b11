#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "storage/database.hpp"
#include "core/text.hpp"

namespace brindlecrest::storage {

namespace {

// The cookie table as created and as the migration rebuilds it.
#define COOKIE_TABLE_BODY                            \
  "(\n"                                              \
  "  profile_id TEXT NOT NULL,\n"                    \
  "  name TEXT NOT NULL,\n"                          \
  "  domain TEXT NOT NULL,\n"                        \
  "  path TEXT NOT NULL DEFAULT '/',\n"              \
  "  value TEXT NOT NULL,\n"                         \
  "  expires REAL NOT NULL DEFAULT -1.0,\n"          \
  "  http_only INTEGER NOT NULL DEFAULT 0,\n"        \
  "  secure INTEGER NOT NULL DEFAULT 0,\n"           \
  "  same_site TEXT NOT NULL DEFAULT 'Lax',\n"       \
  "  updated_at INTEGER NOT NULL,\n"                 \
  "  PRIMARY KEY (profile_id, name, domain, path)\n" \
  ");"

constexpr std::string_view kMainBatch = R"sql(
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  group_id TEXT NOT NULL DEFAULT '',
  fingerprint_json TEXT NOT NULL DEFAULT '{}',
  proxy_json TEXT NOT NULL DEFAULT '{}',
  custom_fields_json TEXT NOT NULL DEFAULT '{}',
  tags_json TEXT NOT NULL DEFAULT '[]',
  active_snapshot_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  start_url TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS snapshots (
  snapshot_id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  manifest_id TEXT NOT NULL,
  manifest_json TEXT NOT NULL DEFAULT '',
  total_uncompressed_bytes INTEGER NOT NULL,
  total_compressed_bytes INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  FOREIGN KEY(profile_id) REFERENCES profiles(id) ON DELETE CASCADE
);
CREATE TRIGGER IF NOT EXISTS snapshots_reject_inline_manifest
BEFORE INSERT ON snapshots
WHEN NEW.manifest_json <> ''
BEGIN
  SELECT RAISE(ABORT, 'This Brindlecrest build is older than its database: snapshot manifests are now stored in snapshot_manifests. Update Brindlecrest before closing profiles with it.');
END;
CREATE TABLE IF NOT EXISTS snapshot_manifests (
  snapshot_id TEXT PRIMARY KEY,
  manifest_zst BLOB NOT NULL,
  FOREIGN KEY(snapshot_id) REFERENCES snapshots(snapshot_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS cas_chunks (
  hash TEXT PRIMARY KEY,
  uncompressed_size INTEGER NOT NULL,
  compressed_size INTEGER NOT NULL,
  ref_count INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  pack TEXT,
  pack_offset INTEGER,
  registered_ns INTEGER
);
CREATE TABLE IF NOT EXISTS profile_cookies )sql" COOKIE_TABLE_BODY R"sql(
CREATE TABLE IF NOT EXISTS profile_session_states (
  profile_id TEXT PRIMARY KEY,
  local_storage_json TEXT NOT NULL DEFAULT '{}',
  indexed_db_json TEXT NOT NULL DEFAULT '{}',
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS workflows (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  json_content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  origin TEXT NOT NULL DEFAULT 'user'
);
CREATE TABLE IF NOT EXISTS profile_leases (
  profile_id TEXT PRIMARY KEY,
  owner_run_id TEXT NOT NULL,
  generation INTEGER NOT NULL,
  acquired_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS runs (
  id TEXT PRIMARY KEY,
  workflow_id TEXT NOT NULL,
  status TEXT NOT NULL,
  content_hash TEXT NOT NULL DEFAULT '',
  manifest_json TEXT NOT NULL DEFAULT '{}',
  approval_json TEXT,
  steps_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS database_info (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS run_events (
  run_id TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  timestamp TEXT NOT NULL,
  payload TEXT NOT NULL,
  PRIMARY KEY (run_id, sequence),
  FOREIGN KEY(run_id) REFERENCES runs(id) ON DELETE CASCADE
);
)sql";

constexpr std::string_view kProxyBatch = R"sql(
CREATE TABLE IF NOT EXISTS saved_proxies (
  id TEXT PRIMARY KEY,
  endpoint_key TEXT NOT NULL UNIQUE,
  proxy_json TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  last_test_json TEXT NOT NULL DEFAULT '',
  last_tested_at INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_saved_proxies_created_at ON saved_proxies(created_at DESC);
)sql";

constexpr std::string_view kIndexBatch = R"sql(
CREATE INDEX IF NOT EXISTS idx_snapshots_profile_id ON snapshots(profile_id);
CREATE INDEX IF NOT EXISTS idx_profiles_updated_at ON profiles(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_profiles_group_updated ON profiles(group_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_profiles_name ON profiles(name);
CREATE INDEX IF NOT EXISTS idx_profiles_name_lower ON profiles(LOWER(name));
CREATE INDEX IF NOT EXISTS idx_profiles_created_at ON profiles(created_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_profile_cookies_composite ON profile_cookies(profile_id, name, domain, path);
CREATE INDEX IF NOT EXISTS idx_profile_cookies_domain ON profile_cookies(profile_id, domain);
CREATE INDEX IF NOT EXISTS idx_workflows_updated_at ON workflows(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_workflows_name ON workflows(name);
CREATE INDEX IF NOT EXISTS idx_profile_leases_expires_at ON profile_leases(expires_at);
CREATE INDEX IF NOT EXISTS idx_runs_workflow_id ON runs(workflow_id);
CREATE INDEX IF NOT EXISTS idx_runs_status ON runs(status);
)sql";

// What a profile list needs of the whole fleet, kept as rows change rather than read off every
// row per call: the count, the count with a proxy host, the profiles per group, and a trigram
// index over the searched texts (name, id, group, each tag on its own line). Search rows share
// the profile's rowid; the index only narrows the rows that the plain comparison then checks.
#define PROXIED(row)                                                                        \
  "(CASE WHEN json_valid(" row ".proxy_json) AND TRIM(COALESCE(json_extract(" row            \
  ".proxy_json, '$.host'), '')) <> '' THEN 1 ELSE 0 END)"
#define TAG_LINES(row)                                                                      \
  "(CASE WHEN json_valid(" row ".tags_json) THEN COALESCE((SELECT group_concat(value, char(10)) " \
  "FROM json_each(" row ".tags_json)), '') ELSE '' END)"
#define SEARCH_ROW(row)                                                                     \
  "INSERT INTO profile_search (rowid, name, id, group_id, tags) VALUES (" row ".rowid, " row \
  ".name, " row ".id, " row ".group_id, " TAG_LINES(row) ");\n"
#define COUNT_IN(row)                                                                       \
  "UPDATE profile_fleet_counts SET total = total + 1, with_proxy = with_proxy + " PROXIED(row) \
  " WHERE id = 1;\n"                                                                        \
  "INSERT INTO profile_group_counts (group_id, profiles) VALUES (" row ".group_id, 1) "      \
  "ON CONFLICT(group_id) DO UPDATE SET profiles = profiles + 1;\n"
#define COUNT_OUT(row)                                                                      \
  "DELETE FROM profile_search WHERE rowid = " row ".rowid;\n"                               \
  "UPDATE profile_fleet_counts SET total = total - 1, with_proxy = with_proxy - " PROXIED(row) \
  " WHERE id = 1;\n"                                                                        \
  "UPDATE profile_group_counts SET profiles = profiles - 1 WHERE group_id = " row ".group_id;\n" \
  "DELETE FROM profile_group_counts WHERE group_id = " row ".group_id AND profiles <= 0;\n"

constexpr std::string_view kFleetBatch =
    "CREATE TABLE IF NOT EXISTS profile_fleet_counts (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  total INTEGER NOT NULL,\n"
    "  with_proxy INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS profile_group_counts (\n"
    "  group_id TEXT PRIMARY KEY,\n"
    "  profiles INTEGER NOT NULL\n"
    ") WITHOUT ROWID;\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS profile_search USING fts5(name, id, group_id, tags, tokenize = 'trigram');\n"
    "CREATE TRIGGER IF NOT EXISTS profiles_fleet_insert AFTER INSERT ON profiles BEGIN\n" SEARCH_ROW("new")
        COUNT_IN("new") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS profiles_fleet_delete AFTER DELETE ON profiles BEGIN\n" COUNT_OUT("old") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS profiles_fleet_update AFTER UPDATE OF id, name, group_id, proxy_json, tags_json "
    "ON profiles BEGIN\n" COUNT_OUT("old") SEARCH_ROW("new") COUNT_IN("new") "END;\n";

// Fills the kept rows from the profiles themselves: on the first start of a build that keeps
// them, and whenever the search rows no longer line up with the profiles' rowids (a VACUUM run
// from outside renumbers the rows of a table without an integer key).
constexpr std::string_view kFleetBackfill =
    "DELETE FROM profile_fleet_counts;\n"
    "DELETE FROM profile_group_counts;\n"
    "DELETE FROM profile_search;\n"
    "INSERT INTO profile_fleet_counts (id, total, with_proxy) "
    "SELECT 1, COUNT(*), COALESCE(SUM" PROXIED("p") ", 0) FROM profiles AS p;\n"
    "INSERT INTO profile_group_counts (group_id, profiles) SELECT group_id, COUNT(*) FROM profiles GROUP BY group_id;\n"
    "INSERT INTO profile_search (rowid, name, id, group_id, tags) "
    "SELECT p.rowid, p.name, p.id, p.group_id, " TAG_LINES("p") " FROM profiles AS p;\n";
#undef PROXIED
#undef TAG_LINES
#undef SEARCH_ROW
#undef COUNT_IN
#undef COUNT_OUT

// A kept summary that is missing or counts otherwise, or search rows that no longer share the
// profiles' rowids: either way the kept rows are rebuilt. A VACUUM renumbers rows in order, so
// the last rowid of each side tells without reading every row.
constexpr std::string_view kFleetStale =
    "SELECT (SELECT COUNT(*) FROM profile_fleet_counts) = 0 OR "
    "(SELECT total FROM profile_fleet_counts WHERE id = 1) <> (SELECT COUNT(*) FROM profiles) OR "
    "(SELECT MAX(rowid) FROM profile_search) IS NOT (SELECT MAX(rowid) FROM profiles) OR "
    "(SELECT id FROM profile_search WHERE rowid = (SELECT MAX(rowid) FROM profiles)) IS NOT "
    "(SELECT id FROM profiles WHERE rowid = (SELECT MAX(rowid) FROM profiles))";

constexpr std::string_view kRebuildCookies = R"sql(
BEGIN TRANSACTION;
CREATE TABLE profile_cookies_migration_tmp )sql" COOKIE_TABLE_BODY R"sql(
INSERT OR IGNORE INTO profile_cookies_migration_tmp
  (profile_id, name, domain, path, value, expires, http_only, secure, same_site, updated_at)
SELECT profile_id, name, domain, COALESCE(NULLIF(path, ''), '/'), value, expires, http_only, secure,
       COALESCE(NULLIF(same_site, ''), 'Lax'), updated_at
FROM profile_cookies;
DROP TABLE profile_cookies;
ALTER TABLE profile_cookies_migration_tmp RENAME TO profile_cookies;
COMMIT;
)sql";
#undef COOKIE_TABLE_BODY

constexpr std::string_view kOrphanBatch = R"sql(
DELETE FROM profile_cookies WHERE profile_id NOT IN (SELECT id FROM profiles);
DELETE FROM profile_session_states WHERE profile_id NOT IN (SELECT id FROM profiles);
DELETE FROM profile_leases WHERE profile_id NOT IN (SELECT id FROM profiles);
DELETE FROM snapshots WHERE profile_id NOT IN (SELECT id FROM profiles);
DELETE FROM snapshot_manifests WHERE snapshot_id NOT IN (SELECT snapshot_id FROM snapshots);
DELETE FROM run_events WHERE run_id NOT IN (SELECT id FROM runs);
)sql";

constexpr std::string_view kRecordCreation =
    "INSERT OR IGNORE INTO database_info (key, value) VALUES ('created_at', ?1)";

using Column = std::pair<std::string_view, std::string_view>;

constexpr Column kProfileColumns[] = {
    {"group_id", "TEXT NOT NULL DEFAULT ''"},     {"fingerprint_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"proxy_json", "TEXT NOT NULL DEFAULT '{}'"}, {"custom_fields_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"tags_json", "TEXT NOT NULL DEFAULT '[]'"},  {"active_snapshot_id", "TEXT NOT NULL DEFAULT ''"},
    {"start_url", "TEXT NOT NULL DEFAULT ''"},
};
constexpr Column kSnapshotColumns[] = {{"note", "TEXT NOT NULL DEFAULT ''"}};
// Where a chunk kept in a pack file lies (both null for a chunk in a file of its own), and the
// store's clock when the row last vouched for its chunk (null in rows of older builds). A new
// file has them from its CREATE TABLE: two first starts at once must not both add them.
constexpr Column kChunkColumns[] = {{"pack", "TEXT"}, {"pack_offset", "INTEGER"}, {"registered_ns", "INTEGER"}};
constexpr Column kCookieColumns[] = {
    {"path", "TEXT NOT NULL DEFAULT '/'"},
    {"same_site", "TEXT NOT NULL DEFAULT 'Lax'"},
};
constexpr Column kSessionColumns[] = {{"indexed_db_json", "TEXT NOT NULL DEFAULT '{}'"}};
// Who saved the workflow last: "user" or the origin that limits what its runs may do.
constexpr Column kWorkflowColumns[] = {
    {"origin", "TEXT NOT NULL DEFAULT 'user'"},
};

constexpr Column kRunColumns[] = {
    {"content_hash", "TEXT NOT NULL DEFAULT ''"},
    {"manifest_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"approval_json", "TEXT"},
    // The steps as the run started them; null in rows of older builds.
    {"steps_json", "TEXT"},
};

// Whether profile_cookies has a "path" column that is not part of its primary key.
SqlResult<bool> cookie_key_lacks_path(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA table_info(profile_cookies)");
  if (!stmt) return core::Err(std::move(stmt).error());
  bool has_path = false, path_in_key = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return core::Err(std::move(row).error());
    if (!*row) break;
    auto name = stmt->column_text(1);
    if (!name) return core::Err(std::move(name).error());
    auto pk = stmt->column_int64(5);
    if (!pk) return core::Err(std::move(pk).error());
    if (*name == "path") {
      has_path = true;
      if (*pk > 0) path_in_key = true;
    }
  }
  return has_path && !path_in_key;
}

}  // namespace

SqlResult<void> Database::add_missing_columns(Connection& conn, std::string_view table,
                                              std::span<const std::pair<std::string_view, std::string_view>> columns) {
  std::set<std::string> existing;
  {
    auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!stmt) return core::Err(std::move(stmt).error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return core::Err(std::move(row).error());
      if (!*row) break;
      auto name = stmt->column_text(1);
      if (!name) return core::Err(std::move(name).error());
      existing.insert(core::ascii_lower(*name));
    }
  }
  for (const auto& [name, definition] : columns) {
    if (existing.contains(core::ascii_lower(name))) continue;
    auto r = conn.execute_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(name) + " " +
                                std::string(definition));
    if (!r) return r;
  }
  return core::Ok;
}

Result<void> Database::init_schema() const {
  auto conn = TRY(connection());
  // The journal mode is stored in the file, so every later connection is in WAL mode too. Two
  // processes starting on a new file both get here, and the change needs the file to itself.
  TRY(conn->execute_batch_waiting("PRAGMA journal_mode = WAL", kBusyTimeout));
  bool made_now = false;
  {
    auto tables = TRY(conn->prepare("SELECT COUNT(*) FROM sqlite_master"));
    made_now = TRY(tables.step()) && TRY(tables.column_int64(0)) == 0;
  }
  TRY(conn->execute_batch(kMainBatch));
  // When the file was made: chunks older than that, which it has no row of, were stored for
  // some other database (this one replaced a lost file), and its collections leave them be.
  // Files made by older builds have no such row.
  if (made_now) {
    auto made = TRY(conn->prepare(kRecordCreation));
    TRY(made.bind_all(unix_now()));
    (void)TRY(made.execute());
  }
  TRY(conn->execute_batch(kProxyBatch));
  TRY(add_missing_columns(*conn, "profiles", kProfileColumns));
  TRY(add_missing_columns(*conn, "snapshots", kSnapshotColumns));
  TRY(add_missing_columns(*conn, "cas_chunks", kChunkColumns));
  TRY(add_missing_columns(*conn, "profile_cookies", kCookieColumns));
  TRY(add_missing_columns(*conn, "profile_session_states", kSessionColumns));
  TRY(add_missing_columns(*conn, "runs", kRunColumns));
  TRY(add_missing_columns(*conn, "workflows", kWorkflowColumns));
  if (TRY(cookie_key_lacks_path(*conn))) {
    // A part-way failure leaves the explicit transaction open; returning the loan rolls it back.
    TRY(conn->execute_batch(kRebuildCookies));
  }
  TRY(conn->execute_batch(kIndexBatch));
  {
    // Two processes may open a file that lacks the kept rows at once: one fills them.
    auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
    TRY(conn->execute_batch(kFleetBatch));
    auto stale = TRY(conn->prepare(kFleetStale));
    if (TRY(stale.step()) && TRY(stale.column_int64(0)) != 0) TRY(conn->execute_batch(kFleetBackfill));
    stale.reset();
    TRY(tx.commit());
  }
  return core::Ok;
}

Result<std::vector<std::string>> Database::quick_check(std::size_t max_problems) const {
  auto conn = TRY(connection());
  std::vector<std::string> problems;
  auto stmt = conn->prepare("PRAGMA quick_check(" + std::to_string(std::max<std::size_t>(max_problems, 1)) + ")");
  if (!stmt) {
    if (stmt.error().damaged()) return std::vector<std::string>{stmt.error().message};
    return core::Err(stmt.error());
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      if (!row.error().damaged()) return core::Err(row.error());
      problems.push_back(row.error().message);
      break;
    }
    if (!*row) break;
    auto line = TRY(stmt->column_text(0));
    if (line != "ok") problems.push_back(std::move(line));
  }
  // SQLite writes whole pages and reads a short last page as zeros: a file cut within a page
  // passes the check when what was cut held nothing the check reads.
  const auto& location = pool()->location();
  if (problems.empty() && location && !location->empty() && !location->starts_with("file:") &&
      *location != ":memory:") {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*location, ec);
    auto page = conn->prepare("PRAGMA page_size");
    if (!page) return core::Err(page.error());
    auto stepped = page->step();
    if (!stepped) return core::Err(stepped.error());
    const std::int64_t page_size = *stepped ? TRY(page->column_int64(0)) : 0;
    if (!ec && page_size > 0 && size % static_cast<std::uint64_t>(page_size) != 0) {
      problems.push_back("the file is " + std::to_string(size) + " bytes long, not a whole number of its " +
                         std::to_string(page_size) + "-byte pages: it was cut short or written over");
    }
  }
  return problems;
}

Result<void> Database::delete_orphan_rows() const {
  auto conn = TRY(connection());
  TRY(conn->execute_batch(kOrphanBatch));
  return core::Ok;
}


}  // namespace brindlecrest::storage
