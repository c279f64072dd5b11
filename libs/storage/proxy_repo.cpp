#include "storage/proxy_repo.hpp"
#include "storage/log.hpp"
#include "storage/secrets.hpp"
#include "core/text.hpp"

namespace brindlecrest::storage {

namespace {

#define SAVED_PROXY_COLUMNS "id, proxy_json, label, last_test_json, last_tested_at, created_at, updated_at"

constexpr std::string_view kGet = "SELECT " SAVED_PROXY_COLUMNS " FROM saved_proxies WHERE id = ?1";
constexpr std::string_view kList =
    "SELECT " SAVED_PROXY_COLUMNS " FROM saved_proxies ORDER BY created_at DESC, rowid DESC";
constexpr std::string_view kInsert =
    "INSERT OR IGNORE INTO saved_proxies (id, endpoint_key, proxy_json, label, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?5)";
constexpr std::string_view kConflict = "SELECT id FROM saved_proxies WHERE endpoint_key = ?1 AND id != ?2";
constexpr std::string_view kUpdate =
    "UPDATE saved_proxies SET endpoint_key = ?2, proxy_json = ?3, label = ?4, last_test_json = ?5, "
    "last_tested_at = ?6, updated_at = ?7 WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM saved_proxies WHERE id = ?1";
constexpr std::string_view kTest = "UPDATE saved_proxies SET last_test_json = ?2, last_tested_at = ?3 WHERE id = ?1";
constexpr std::string_view kProfileProxies = "SELECT proxy_json FROM profiles WHERE proxy_json LIKE '%\"host\":\"_%'";

// A row with its proxy as stored (password still sealed).
struct RawRow {
  SavedProxyRecord record;
};

Result<RawRow> read_raw(const Statement& s) {
  RawRow row;
  SavedProxyRecord& r = row.record;
  r.id = TRY(s.column_text(0));
  std::string proxy_json = TRY(s.column_text(1));
  r.label = TRY(s.column_text(2));
  r.last_test_json = TRY(s.column_text(3));
  r.last_tested_at = TRY(s.column_int64(4));
  r.created_at = TRY(s.column_int64(5));
  r.updated_at = TRY(s.column_int64(6));
  auto proxy = ProxyConfig::from_json(proxy_json);
  if (!proxy)
    return core::Err(
        StorageError::make(StorageError::Kind::CorruptRecord,
                           "saved proxy " + r.id + " has unreadable proxy_json: " + proxy.error().display()));
  r.proxy = std::move(proxy).value();
  return row;
}

SavedProxyRecord opened(RawRow row) {
  row.record.proxy = secrets::open_proxy_password(std::move(row.record.proxy));
  return std::move(row.record);
}

Result<std::optional<RawRow>> get_raw(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare(kGet));
  TRY(stmt.bind_all(id));
  if (!TRY(stmt.step())) return std::optional<RawRow>();
  return std::optional<RawRow>(TRY(read_raw(stmt)));
}

}  // namespace

std::string endpoint_key(const ProxyConfig& proxy) {
  std::string out = std::to_string(proxy.scheme);
  out += '|';
  out += core::ascii_lower(core::trim_white_space(proxy.host));
  out += '|';
  out += std::to_string(proxy.port);
  out += '|';
  out += core::trim_white_space(proxy.username);
  return out;
}

Result<std::optional<SavedProxyRecord>> SavedProxyRepository::get_saved_proxy(std::string_view id) const {
  auto conn = TRY(db_.connection());
  auto raw = TRY(get_raw(*conn, id));
  if (!raw) return std::optional<SavedProxyRecord>();
  return std::optional<SavedProxyRecord>(opened(std::move(*raw)));
}

Result<std::vector<SavedProxyRecord>> SavedProxyRepository::list_saved_proxies() const {
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare(kList));
  std::vector<RawRow> rows;
  for (;;) {
    if (!TRY(stmt.step())) break;
    rows.push_back(TRY(read_raw(stmt)));
  }
  std::vector<SavedProxyRecord> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(opened(std::move(row)));
  return out;
}

Result<InsertedSavedProxies> SavedProxyRepository::insert_saved_proxies(const std::vector<NewSavedProxy>& entries,
                                                                        std::int64_t now) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  auto stmt = TRY(conn->prepare(kInsert));
  InsertedSavedProxies out;
  for (const auto& e : entries) {
    std::string key = endpoint_key(e.proxy);
    auto sealed = TRY(secrets::seal_proxy_password(e.proxy));
    std::string label(core::trim_white_space(e.label));
    auto changed = TRY(execute_with(stmt, e.id, key, sealed.to_json(), label, now));
    if (changed == 1) out.inserted.push_back(SavedProxyRecord{e.id, e.proxy, label, "", 0, now, now});
    else ++out.skipped;
  }
  TRY(tx.commit());
  return out;
}

Result<SavedProxyRecord> SavedProxyRepository::update_saved_proxy(std::string_view id, const ProxyConfig& proxy,
                                                                  std::string_view label, std::int64_t now) const {
  auto conn = TRY(db_.connection());
  auto raw = TRY(get_raw(*conn, id));
  if (!raw) return core::Err(StorageError::make(StorageError::Kind::SavedProxyNotFound, std::string(id)));
  const std::string stored_password = raw->record.proxy.password;
  SavedProxyRecord current = opened(std::move(*raw));

  std::string new_key = endpoint_key(proxy);
  bool changed = new_key != endpoint_key(current.proxy) || proxy.password != current.proxy.password;
  {
    auto stmt = TRY(conn->prepare(kConflict));
    auto other = TRY(query_optional(stmt, one_text, new_key, id));
    if (other) return core::Err(StorageError::make(StorageError::Kind::SavedProxyConflict, *other));
  }
  std::string test_json = changed ? std::string() : current.last_test_json;
  std::int64_t tested_at = changed ? 0 : current.last_tested_at;

  auto sealed = TRY(secrets::seal_proxy_password(proxy));
  // A password sealed on another machine reads back empty; an update that leaves it empty on the
  // same endpoint must not erase it.
  if (proxy.password.empty() && new_key == endpoint_key(current.proxy) &&
      secrets::is_well_formed_sealed(stored_password) && !secrets::open_secret(stored_password)) {
    sealed.password = stored_password;
    core::log::warn(kDbTarget, "Preserving stored saved-proxy password that this build cannot read",
                    {{"saved_proxy_id", std::string(id)}});
  }
  std::string trimmed(core::trim_white_space(label));
  auto stmt = TRY(conn->prepare(kUpdate));
  TRY(execute_with(stmt, id, new_key, sealed.to_json(), trimmed, test_json, tested_at, now));
  return SavedProxyRecord{std::string(id), proxy, trimmed, test_json, tested_at, current.created_at, now};
}

Result<std::uint32_t> SavedProxyRepository::delete_saved_proxies(const std::vector<std::string>& ids) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  auto stmt = TRY(conn->prepare(kDelete));
  std::uint32_t count = 0;
  for (const auto& id : ids) count += static_cast<std::uint32_t>(TRY(execute_with(stmt, id)));
  TRY(tx.commit());
  return count;
}

Result<void> SavedProxyRepository::record_proxy_tests(const std::vector<ProxyTestResult>& results,
                                                      std::int64_t tested_at) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  auto stmt = TRY(conn->prepare(kTest));
  for (const auto& r : results) TRY(execute_with(stmt, r.id, r.result_json, tested_at));
  TRY(tx.commit());
  return core::Ok;
}

Result<std::map<std::string, std::uint32_t>> SavedProxyRepository::count_profiles_by_endpoint() const {
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare(kProfileProxies));
  std::map<std::string, std::uint32_t> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    std::string text = TRY(stmt.column_text(0));
    auto proxy = proto::optional_proxy_from_json(text);
    if (!proxy || !*proxy || (*proxy)->host.empty()) continue;
    ++out[endpoint_key(**proxy)];
  }
  return out;
}

}  // namespace brindlecrest::storage
