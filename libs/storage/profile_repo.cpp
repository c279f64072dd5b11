#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "storage/profile_repo.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/log.hpp"
#include "storage/secrets.hpp"
#include "storage/sql_util.hpp"
#include "storage/stored_json.hpp"
#include "core/text.hpp"

namespace brindlecrest::storage {

namespace {

constexpr std::size_t kSaveBatch = 50;

#define PROFILE_COLUMNS                                                                                   \
  "id, name, group_id, fingerprint_json, proxy_json, custom_fields_json, tags_json, active_snapshot_id, " \
  "created_at, updated_at, start_url"

constexpr std::string_view kSelectOne = "SELECT " PROFILE_COLUMNS " FROM profiles WHERE id = ?1";
constexpr std::string_view kSelectAll = "SELECT " PROFILE_COLUMNS " FROM profiles ORDER BY created_at DESC";
constexpr std::string_view kSelectSet =
    "SELECT " PROFILE_COLUMNS " FROM profiles WHERE id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kSelectStored =
    "SELECT id, fingerprint_json, proxy_json, custom_fields_json, tags_json "
    "FROM profiles WHERE id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kNameTakenExcluding =
    "SELECT 1 FROM profiles WHERE LOWER(name) = LOWER(?1) AND id != ?2 LIMIT 1";
constexpr std::string_view kFleetCounts = "SELECT total, with_proxy FROM profile_fleet_counts WHERE id = 1";
constexpr std::string_view kFleetGroups =
    "SELECT group_id FROM profile_group_counts WHERE profiles > 0 AND TRIM(group_id) <> '' ORDER BY group_id";
constexpr std::string_view kGroupCount = "SELECT profiles FROM profile_group_counts WHERE group_id = ?1";
constexpr std::string_view kNameTaken = "SELECT 1 FROM profiles WHERE LOWER(name) = LOWER(?1) LIMIT 1";
constexpr std::string_view kInsertHead = "INSERT INTO profiles (" PROFILE_COLUMNS ") VALUES ";
// A save carries the record's snapshot pointer only when it names a snapshot of this profile
// that still exists: snapshot creation moves the column on directly, and a record read before
// that must neither point back at a snapshot pruning may remove nor clear the pointer.
constexpr std::string_view kUpsertTail =
    " ON CONFLICT(id) DO UPDATE SET name = excluded.name, group_id = excluded.group_id, "
    "fingerprint_json = excluded.fingerprint_json, proxy_json = excluded.proxy_json, "
    "custom_fields_json = excluded.custom_fields_json, tags_json = excluded.tags_json, "
    "active_snapshot_id = CASE WHEN EXISTS (SELECT 1 FROM snapshots WHERE snapshot_id = "
    "excluded.active_snapshot_id AND profile_id = excluded.id) THEN excluded.active_snapshot_id "
    "ELSE profiles.active_snapshot_id END, "
    "updated_at = excluded.updated_at, start_url = excluded.start_url;";
constexpr std::string_view kDeletes[] = {
    "DELETE FROM profile_cookies WHERE profile_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM profile_session_states WHERE profile_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM profile_leases WHERE profile_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM snapshots WHERE profile_id IN (SELECT value FROM json_each(?1))",
    "DELETE FROM profiles WHERE id IN (SELECT value FROM json_each(?1))",
};

constexpr std::string_view kFingerprintKeys[] = {"user_agent",
                                                 "os_platform",
                                                 "screen_width",
                                                 "screen_height",
                                                 "device_scale_factor",
                                                 "hardware_concurrency",
                                                 "device_memory_gb",
                                                 "webgl_vendor",
                                                 "webgl_renderer",
                                                 "audio_seed",
                                                 "webrtc_policy",
                                                 "timezone_id",
                                                 "locale",
                                                 "languages",
                                                 "do_not_track",
                                                 "system"};
constexpr std::array<std::string_view, 9> kProxyKeys = {
    "scheme", "host", "port", "username", "password", "ip_change_url", "geo_country", "geo_city", "timezone_override"};

using StoredMap = std::unordered_map<std::string, ProfileJsonColumns>;

bool absent(std::string_view text, std::string_view empty_form) {
  return core::trim_white_space(text).empty() || text == "null" || text == empty_form;
}

void warn(std::string message) { core::log::warn(kDbTarget, message); }

void warn_preserving(const std::string& id, std::string_view field) {
  core::log::warn(kDbTarget, "Preserving stored profile field that this build cannot read",
                  {{"profile_id", id}, {"field", std::string(field)}});
}

// Appends to a freshly written object the members of the stored object whose keys this build
// does not know, so that fields written by a newer build survive a save.
std::string with_unknown_members(std::string written, std::string_view stored,
                                 std::span<const std::string_view> known) {
  auto parsed = json::parse(stored);
  if (!parsed || !parsed->is_object()) return written;
  std::string extra;
  for (const auto& member : parsed->object_members()) {
    bool is_known = false;
    for (auto k : known) is_known = is_known || member.key == k;
    if (is_known) continue;
    extra += ',';
    json::write_string(extra, member.key);
    extra += ':';
    core::json::append_compact(extra, member.value);
  }
  if (extra.empty() || written.empty() || written.back() != '}') return written;
  written.pop_back();
  written += extra;
  written += '}';
  return written;
}

Result<ProfileRecord> decode_row(const Statement& s) {
  ProfileRecord r;
  r.id = TRY(s.column_text(0));
  r.name = TRY(s.column_text(1));
  r.group_id = TRY(s.column_text(2));
  std::string fingerprint_json = TRY(s.column_text(3));
  std::string proxy_json = TRY(s.column_text(4));
  std::string custom_json = TRY(s.column_text(5));
  std::string tags_json = TRY(s.column_text(6));
  r.active_snapshot_id = TRY(s.column_text(7));
  r.created_at = TRY(s.column_int64(8));
  r.updated_at = TRY(s.column_int64(9));
  r.start_url = TRY(s.column_text(10));

  if (!absent(fingerprint_json, "{}")) {
    auto f = FingerprintConfig::deserialize(fingerprint_json);
    if (f) {
      r.fingerprint = std::move(f).value();
    } else {
      warn("Failed to parse fingerprint JSON for profile " + r.id + ": " + f.error().display());
      r.fingerprint = FingerprintConfig::unreadable();
    }
  }
  if (!absent(proxy_json, "{}")) {
    auto p = proto::optional_proxy_from_json(proxy_json);
    if (p) {
      if (*p) r.proxy = secrets::open_proxy_password(std::move(**p));
    } else {
      warn("Failed to parse proxy JSON for profile " + r.id + ": " + p.error().display() +
           "; profile will refuse to launch until its proxy is re-entered");
      r.proxy = ProxyConfig{};
    }
  }
  if (!absent(custom_json, "{}")) {
    auto m = json::parse_string_map(custom_json);
    if (m) r.custom_fields = std::move(m).value();
    else warn("Failed to parse custom_fields JSON for profile " + r.id + ": " + m.error().display());
  }
  if (!absent(tags_json, "[]")) {
    auto l = json::parse_string_list(tags_json);
    if (l) r.tags = std::move(l).value();
    else warn("Failed to parse tags JSON for profile " + r.id + ": " + l.error().display());
  }
  return r;
}

bool readable_string_map(std::string_view text) { return json::parse_string_map(text).has_value(); }

bool readable_string_list(std::string_view text) { return json::parse_string_list(text).has_value(); }

bool empty_form(std::string_view text, std::string_view empty) {
  auto t = core::trim_white_space(text);
  return t.empty() || t == "null" || t == empty;
}

// The texts to write for `r`, given the texts stored in its row (when it exists).
Result<ProfileJsonColumns> json_columns(const ProfileRecord& r, const ProfileJsonColumns* stored) {
  ProfileJsonColumns out;
  out.fingerprint_json = r.fingerprint ? r.fingerprint->serialize_text() : "null";
  auto sealed = TRY(secrets::seal_proxy_password(r.proxy));
  out.proxy_json = optional_proxy_to_json(sealed);
  json::write_string_map(out.custom_fields_json, r.custom_fields);
  json::write_string_list(out.tags_json, r.tags);
  if (!stored) return out;

  if (r.fingerprint && r.fingerprint->is_unreadable()) {
    out.fingerprint_json = stored->fingerprint_json;
    warn_preserving(r.id, "fingerprint_json");
  } else if (r.fingerprint) {
    out.fingerprint_json =
        with_unknown_members(std::move(out.fingerprint_json), stored->fingerprint_json, kFingerprintKeys);
  }

  if (r.proxy && core::trim_white_space(r.proxy->host).empty()) {
    out.proxy_json = stored->proxy_json;
    warn_preserving(r.id, "proxy_json");
  } else if (r.proxy) {
    auto stored_proxy = proto::optional_proxy_from_json(stored->proxy_json);
    if (stored_proxy && *stored_proxy) {
      const ProxyConfig& old = **stored_proxy;
      if (r.proxy->password.empty() && old.scheme == r.proxy->scheme && old.host == r.proxy->host &&
          old.port == r.proxy->port && old.username == r.proxy->username &&
          secrets::is_well_formed_sealed(old.password) && !secrets::open_secret(old.password)) {
        ProxyConfig keep = *sealed;
        keep.password = old.password;
        auto resealed = TRY(secrets::seal_proxy_password(keep));
        out.proxy_json = resealed.to_json();
        warn_preserving(r.id, "proxy.password");
      }
    }
    out.proxy_json = with_unknown_members(std::move(out.proxy_json), stored->proxy_json, kProxyKeys);
  }

  if (r.custom_fields.empty() && !empty_form(stored->custom_fields_json, "{}") &&
      !readable_string_map(stored->custom_fields_json)) {
    out.custom_fields_json = stored->custom_fields_json;
    warn_preserving(r.id, "custom_fields_json");
  }
  if (r.tags.empty() && !empty_form(stored->tags_json, "[]") && !readable_string_list(stored->tags_json)) {
    out.tags_json = stored->tags_json;
    warn_preserving(r.id, "tags_json");
  }
  return out;
}

Result<StoredMap> load_stored(Connection& conn, const std::vector<std::string>& ids, std::size_t begin,
                              std::size_t end) {
  StoredMap out;
  if (begin >= end) return out;
  out.reserve(end - begin);
  auto* stmt = TRY(conn.cached(kSelectStored));
  TRY(stmt->bind_all(json_id_array(ids, begin, end)));
  for (;;) {
    if (!TRY(stmt->step())) break;
    std::string id = TRY(stmt->column_text(0));
    ProfileJsonColumns c;
    c.fingerprint_json = TRY(stmt->column_text(1));
    c.proxy_json = TRY(stmt->column_text(2));
    c.custom_fields_json = TRY(stmt->column_text(3));
    c.tags_json = TRY(stmt->column_text(4));
    out.emplace(std::move(id), std::move(c));
  }
  stmt->reset();
  return out;
}

Result<void> bind_record(Statement& stmt, int base, const ProfileRecord& r, const ProfileJsonColumns& c) {
  TRY(stmt.bind(base + 1, r.id));
  TRY(stmt.bind(base + 2, r.name));
  TRY(stmt.bind(base + 3, r.group_id));
  TRY(stmt.bind(base + 4, c.fingerprint_json));
  TRY(stmt.bind(base + 5, c.proxy_json));
  TRY(stmt.bind(base + 6, c.custom_fields_json));
  TRY(stmt.bind(base + 7, c.tags_json));
  TRY(stmt.bind(base + 8, r.active_snapshot_id));
  TRY(stmt.bind(base + 9, r.created_at));
  TRY(stmt.bind(base + 10, r.updated_at));
  TRY(stmt.bind(base + 11, r.start_url));
  return core::Ok;
}

std::string upsert_sql(std::size_t rows) {
  std::string sql;
  sql.reserve(256 + 80 * rows + kUpsertTail.size());
  sql += kInsertHead;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) sql += ", ";
    int n = static_cast<int>(i * 11);
    sql += fmt::format("(?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{})", n + 1, n + 2, n + 3, n + 4, n + 5,
                       n + 6, n + 7, n + 8, n + 9, n + 10, n + 11);
  }
  sql += kUpsertTail;
  return sql;
}

// Whether the trigram index can narrow a search: three characters or more, and no NUL, which
// ends a phrase of the index's query language.
bool trigram_searchable(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= 3;
}

// The text as one quoted phrase of the index's query language.
std::string fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

Result<std::pair<std::int64_t, std::int64_t>> kept_counts(Connection& conn) {
  auto* counts = TRY(conn.cached(kFleetCounts));
  auto both = TRY(query_optional(*counts, [](const Statement& s) -> SqlResult<std::pair<std::int64_t, std::int64_t>> {
    auto total = s.column_int64(0);
    if (!total) return core::Err(std::move(total).error());
    auto proxied = s.column_int64(1);
    if (!proxied) return core::Err(std::move(proxied).error());
    return std::pair{*total, *proxied};
  }));
  return both.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

Result<std::int64_t> kept_total(Connection& conn) { return TRY(kept_counts(conn)).first; }

Result<std::vector<ProfileRecord>> collect(Statement& stmt, std::vector<ProfileRecord>& out) {
  for (;;) {
    if (!TRY(stmt.step())) break;
    auto r = decode_row(stmt);
    if (!r) {
      stmt.reset();
      return core::Err(std::move(r).error());
    }
    out.push_back(std::move(r).value());
  }
  stmt.reset();
  return std::move(out);
}

}  // namespace

core::json::Value ProfileRecord::serialize() const {
  core::json::Value::Array tag_values;
  for (const auto& t : tags) tag_values.emplace_back(t);
  core::json::Value fields = core::json::Value::empty_object();
  for (const auto& [k, v] : custom_fields) fields.set(k, v);
  core::json::Value proxy_value = nullptr;
  if (proxy) {
    ProxyConfig shown = *proxy;
    if (!shown.password.empty()) shown.password = std::string(kMaskedSecret);
    proxy_value = shown.to_value();
  }
  return core::json::Value::object({
      {"id", id},
      {"name", name},
      {"group_id", group_id},
      {"fingerprint", fingerprint ? fingerprint->serialize() : core::json::Value(nullptr)},
      {"proxy", std::move(proxy_value)},
      {"custom_fields", std::move(fields)},
      {"tags", core::json::Value(std::move(tag_values))},
      {"active_snapshot_id", active_snapshot_id},
      {"created_at", created_at},
      {"updated_at", updated_at},
      {"start_url", start_url},
  });
}

Result<ProfileRecord> ProfileRepository::get_profile(std::string_view id) const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kSelectOne));
  TRY(stmt->bind_all(id));
  bool row = TRY(stmt->step());
  if (!row) {
    stmt->reset();
    return core::Err(StorageError::make(StorageError::Kind::ProfileNotFound, std::string(id)));
  }
  auto r = decode_row(*stmt);
  stmt->reset();
  return r;
}

Result<std::vector<ProfileRecord>> ProfileRepository::list_profiles() const {
  auto conn = TRY(db_.connection());
  auto* stmt = TRY(conn->cached(kSelectAll));
  std::vector<ProfileRecord> out;
  return collect(*stmt, out);
}

Result<std::vector<ProfileRecord>> ProfileRepository::get_profiles_by_ids(const std::vector<std::string>& ids) const {
  std::vector<ProfileRecord> out;
  if (ids.empty()) return out;
  auto conn = TRY(db_.connection());
  // Kept prepared on the connection: light navigations read their profile this way per call.
  auto* stmt = TRY(conn->cached(kSelectSet));
  out.reserve(ids.size());
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdBatch) {
    TRY(stmt->bind_all(json_id_array(ids, begin, std::min(ids.size(), begin + kIdBatch))));
    out = TRY(collect(*stmt, out));
  }
  return out;
}

// Whether the column holds the statement's next parameter, ASCII letters in either case.
#define CONTAINS(column) "instr(lower(" column "), lower(?)) > 0"

Result<ProfilePage> ProfileRepository::query_profiles(const ProfileListQuery& q) const {
  std::vector<std::string> conditions;
  std::vector<std::string> params;
  if (q.group_id && !q.group_id->empty()) {
    conditions.emplace_back("group_id = ?");
    params.push_back(*q.group_id);
  }
  if (q.search && !q.search->empty()) {
    // The trigram index narrows the rows to those holding the text in any letter case; the
    // comparison below then decides. It cannot narrow a text of under three characters.
    if (trigram_searchable(*q.search)) {
      conditions.emplace_back("rowid IN (SELECT rowid FROM profile_search WHERE profile_search MATCH ?)");
      params.push_back(fts_phrase(*q.search));
    }
    // The text as typed, in any ASCII letter case as LIKE compared: `%` and `_` are characters
    // like the others, and a NUL is compared too (LIKE's pattern ends at one). A tags column that
    // does not read matches by no tag (json_each would fail the query).
    conditions.emplace_back(
        "(" CONTAINS("name") " OR " CONTAINS("id") " OR " CONTAINS("group_id") " OR CASE WHEN json_valid(tags_json) "
        "THEN EXISTS (SELECT 1 FROM json_each(tags_json) WHERE " CONTAINS("json_each.value") ") ELSE 0 END)");
    for (int i = 0; i < 4; ++i) params.push_back(*q.search);
  }
  if (q.tag && !q.tag->empty()) {
    conditions.emplace_back(CONTAINS("tags_json"));
    params.push_back(*q.tag);
  }
  if (q.only_ids) {
    conditions.emplace_back("id IN (SELECT value FROM json_each(?))");
    params.push_back(json_id_array(*q.only_ids, 0, q.only_ids->size()));
  }
  if (!q.except_ids.empty()) {
    conditions.emplace_back("id NOT IN (SELECT value FROM json_each(?))");
    params.push_back(json_id_array(q.except_ids, 0, q.except_ids.size()));
  }
  std::string filter;
  for (std::size_t i = 0; i < conditions.size(); ++i) filter += (i ? " AND " : "WHERE ") + conditions[i];
  // Only fixed column names and directions reach the statement text.
  const char* column = "updated_at";
  if (q.sort_by && *q.sort_by == "name") column = "name";
  if (q.sort_by && *q.sort_by == "created_at") column = "created_at";
  const char* direction = q.descending ? "DESC" : "ASC";

  auto conn = TRY(db_.connection());
  ProfilePage page;
  page.limit = q.limit;
  page.offset = q.offset;
  if (conditions.empty()) {
    page.total = TRY(kept_total(*conn));
  } else if (conditions.size() == 1 && q.group_id && !q.group_id->empty()) {
    auto* stmt = TRY(conn->cached(kGroupCount));
    page.total = TRY(query_optional(*stmt, one_int, *q.group_id)).value_or(0);
  } else {
    auto stmt = TRY(conn->prepare("SELECT COUNT(*) FROM profiles " + filter));
    for (std::size_t i = 0; i < params.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), params[i]));
    page.total = TRY(query_one(stmt, one_int));
  }
  auto stmt = TRY(conn->prepare(fmt::format(
      "SELECT " PROFILE_COLUMNS " FROM profiles {} ORDER BY {} {} LIMIT ? OFFSET ?", filter, column, direction)));
  int index = 0;
  for (const auto& p : params) TRY(stmt.bind(++index, p));
  TRY(stmt.bind(++index, q.limit));
  TRY(stmt.bind(++index, q.offset));
  page.items = TRY(collect(stmt, page.items));
  return page;
}

#undef CONTAINS

Result<ProfileFleet> ProfileRepository::fleet() const {
  auto conn = TRY(db_.connection());
  ProfileFleet out;
  const auto both = TRY(kept_counts(*conn));
  out.total = both.first;
  out.with_proxy = both.second;
  auto* groups = TRY(conn->cached(kFleetGroups));
  for (;;) {
    if (!TRY(groups->step())) break;
    auto group = groups->column_text(0);
    if (!group) {
      groups->reset();
      return core::Err(std::move(group).error());
    }
    out.groups.push_back(std::move(group).value());
  }
  groups->reset();
  return out;
}

Result<bool> ProfileRepository::profile_name_taken(std::string_view name,
                                                   std::optional<std::string_view> exclude_id) const {
  auto conn = TRY(db_.connection());
  std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return false;
  if (exclude_id) {
    auto* stmt = TRY(conn->cached(kNameTakenExcluding));
    auto row = TRY(query_optional(*stmt, one_int, trimmed, *exclude_id));
    return row.has_value();
  }
  auto* stmt = TRY(conn->cached(kNameTaken));
  auto row = TRY(query_optional(*stmt, one_int, trimmed));
  return row.has_value();
}

Result<void> ProfileRepository::save_profile(const ProfileRecord& record) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  std::vector<std::string> ids{record.id};
  auto stored = TRY(load_stored(*conn, ids, 0, 1));
  auto it = stored.find(record.id);
  auto columns = TRY(json_columns(record, it == stored.end() ? nullptr : &it->second));
  auto* stmt = TRY(conn->cached(upsert_sql(1)));
  if (stmt->parameter_count() != 11)
    return core::Err(StorageError::database({SqliteError::kParameterCount, "profile upsert must take 11 parameters"}));
  TRY(bind_record(*stmt, 0, record, columns));
  TRY(stmt->execute());
  TRY(tx.commit());
  return core::Ok;
}

Result<void> ProfileRepository::save_profiles(const std::vector<ProfileRecord>& records) const {
  return save_profiles(records, {});
}

Result<void> ProfileRepository::save_profiles(const std::vector<ProfileRecord>& records,
                                              const std::vector<ProfileCookies>& cookies) const {
  if (records.empty() && cookies.empty()) return core::Ok;
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn, Transaction::Kind::Immediate));
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r.id);
  for (std::size_t begin = 0; begin < records.size(); begin += kSaveBatch) {
    std::size_t end = std::min(records.size(), begin + kSaveBatch);
    auto stored = TRY(load_stored(*conn, ids, begin, end));
    std::vector<ProfileJsonColumns> columns;
    columns.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      auto it = stored.find(records[i].id);
      columns.push_back(TRY(json_columns(records[i], it == stored.end() ? nullptr : &it->second)));
    }
    auto stmt = TRY(conn->prepare(upsert_sql(end - begin)));
    for (std::size_t i = begin; i < end; ++i)
      TRY(bind_record(stmt, static_cast<int>((i - begin) * 11), records[i], columns[i - begin]));
    TRY(stmt.execute());
  }
  const std::int64_t now = db_.unix_now();
  for (const auto& entry : cookies) TRY(upsert_cookies_on(*conn, entry.profile_id, entry.cookies, now));
  TRY(tx.commit());
  return core::Ok;
}

Result<std::uint32_t> ProfileRepository::delete_profiles(const std::vector<std::string>& ids) const {
  if (ids.empty()) return 0u;
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  std::vector<Statement> stmts;
  for (auto sql : kDeletes) stmts.push_back(TRY(conn->prepare(sql)));
  std::uint32_t count = 0;
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdBatch) {
    std::string batch = json_id_array(ids, begin, std::min(ids.size(), begin + kIdBatch));
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      auto n = TRY(execute_with(stmts[i], batch));
      if (i + 1 == stmts.size()) count += static_cast<std::uint32_t>(n);
    }
  }
  TRY(tx.commit());
  return count;
}

}  // namespace brindlecrest::storage
