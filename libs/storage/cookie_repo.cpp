#include <array>
#include <tuple>

#include <fmt/format.h>

#include "storage/cookie_repo.hpp"
#include "storage/log.hpp"
#include "storage/stored_json.hpp"

namespace brindlecrest::core::json {

// Every key required, object form only; other keys are ignored.
template <>
struct Record<storage::CookieItem> {
  using R = storage::CookieItem;
  static constexpr std::string_view name = "CookieItem";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      field("name", &R::name),     field("value", &R::value),         field("domain", &R::domain),
      field("path", &R::path),     field("expires", &R::expires),     field("http_only", &R::http_only),
      field("secure", &R::secure), field("same_site", &R::same_site),
  };
};

}  // namespace brindlecrest::core::json

namespace brindlecrest::storage {

namespace {

constexpr std::size_t kCookieBatch = 50;

constexpr std::string_view kCookieHead =
    "INSERT INTO profile_cookies (\n"
    "profile_id, name, domain, path, value, expires, http_only, secure, same_site, updated_at\n"
    ") VALUES ";
constexpr std::string_view kCookieTail =
    " ON CONFLICT(profile_id, name, domain, path) DO UPDATE SET\n"
    "value = excluded.value,\n"
    "expires = excluded.expires,\n"
    "http_only = excluded.http_only,\n"
    "secure = excluded.secure,\n"
    "same_site = excluded.same_site,\n"
    "updated_at = excluded.updated_at;";
constexpr std::string_view kListCookies =
    "SELECT name, value, domain, path, expires, http_only, secure, same_site\n"
    "FROM profile_cookies\n"
    "WHERE profile_id = ?1\n"
    "ORDER BY domain, path, name";
constexpr std::string_view kListCookiesForDomain =
    "SELECT name, value, domain, path, expires, http_only, secure, same_site\n"
    "FROM profile_cookies\n"
    "WHERE profile_id = ?1 AND domain = ?2\n"
    "ORDER BY domain, path, name";
constexpr std::string_view kDeleteCookie =
    "DELETE FROM profile_cookies\n"
    "WHERE profile_id = ?1 AND name = ?2 AND domain = ?3 AND path = ?4";
constexpr std::string_view kSaveState =
    "INSERT INTO profile_session_states (profile_id, local_storage_json, indexed_db_json, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(profile_id) DO UPDATE SET\n"
    "local_storage_json = excluded.local_storage_json,\n"
    "indexed_db_json = excluded.indexed_db_json,\n"
    "updated_at = excluded.updated_at;";
constexpr std::string_view kLoadState =
    "SELECT local_storage_json, indexed_db_json, updated_at\n"
    "FROM profile_session_states\n"
    "WHERE profile_id = ?1";

}  // namespace

Result<void> upsert_cookies_on(Connection& conn, std::string_view profile_id, const std::vector<CookieItem>& cookies,
                               std::int64_t now) {
  for (std::size_t begin = 0; begin < cookies.size(); begin += kCookieBatch) {
    std::size_t end = std::min(cookies.size(), begin + kCookieBatch);
    std::string sql(kCookieHead);
    for (std::size_t k = 0; k < end - begin; ++k) {
      int n = static_cast<int>(10 * k);
      sql += fmt::format("{}(?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{})", k ? ", " : "", n + 1, n + 2, n + 3,
                         n + 4, n + 5, n + 6, n + 7, n + 8, n + 9, n + 10);
    }
    sql += kCookieTail;
    // Profiles of an import mostly have as many cookies as each other: one statement serves them.
    auto& stmt = *TRY(conn.cached(sql));
    for (std::size_t i = begin; i < end; ++i) {
      const CookieItem& c = cookies[i];
      int n = static_cast<int>(10 * (i - begin));
      TRY(stmt.bind(n + 1, profile_id));
      TRY(stmt.bind(n + 2, c.name));
      TRY(stmt.bind(n + 3, c.domain));
      TRY(stmt.bind(n + 4, c.path.empty() ? std::string("/") : c.path));
      TRY(stmt.bind(n + 5, c.value));
      TRY(stmt.bind(n + 6, c.expires));
      TRY(stmt.bind(n + 7, c.http_only));
      TRY(stmt.bind(n + 8, c.secure));
      TRY(stmt.bind(n + 9, c.same_site.empty() ? std::string("Lax") : c.same_site));
      TRY(stmt.bind(n + 10, now));
    }
    TRY(stmt.execute());
  }
  return core::Ok;
}

namespace {

Result<std::vector<CookieItem>> list_on(Connection& conn, std::string_view profile_id,
                                        std::optional<std::string_view> domain) {
  auto stmt = TRY(conn.prepare(domain ? kListCookiesForDomain : kListCookies));
  if (domain) TRY(stmt.bind_all(profile_id, *domain));
  else TRY(stmt.bind_all(profile_id));
  std::vector<CookieItem> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    CookieItem c;
    c.name = TRY(stmt.column_text(0));
    c.value = TRY(stmt.column_text(1));
    c.domain = TRY(stmt.column_text(2));
    c.path = TRY(stmt.column_text(3));
    c.expires = TRY(stmt.column_double(4));
    c.http_only = TRY(stmt.column_int64(5)) != 0;
    c.secure = TRY(stmt.column_int64(6)) != 0;
    c.same_site = TRY(stmt.column_text(7));
    out.push_back(std::move(c));
  }
  return out;
}

std::map<std::string, std::string> read_map(const std::string& text, std::string_view what, std::string_view id) {
  auto map = json::parse_string_map(text);
  if (map) return std::move(map).value();
  core::log::warn(kDbTarget,
                  fmt::format("Failed to parse {} JSON for profile {}: {}", what, id, map.error().display()));
  return {};
}

}  // namespace

core::Result<std::vector<CookieItem>, core::json::JsonError> CookieItem::list_from_json(std::string_view text) {
  return json::read_record<std::vector<CookieItem>>(text);
}

Result<void> CookieRepository::upsert_profile_cookies(std::string_view profile_id,
                                                      const std::vector<CookieItem>& cookies) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  TRY(upsert_cookies_on(*conn, profile_id, cookies, db_.unix_now()));
  TRY(tx.commit());
  return core::Ok;
}

Result<void> CookieRepository::upsert_cookies(const std::vector<ProfileCookies>& entries) const {
  if (entries.empty()) return core::Ok;
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  for (const auto& e : entries) TRY(upsert_cookies_on(*conn, e.profile_id, e.cookies, db_.unix_now()));
  TRY(tx.commit());
  return core::Ok;
}

Result<std::vector<CookieItem>> CookieRepository::list_cookies(std::string_view profile_id,
                                                               std::optional<std::string_view> domain) const {
  auto conn = TRY(db_.connection());
  return list_on(*conn, profile_id, domain);
}

Result<void> CookieRepository::delete_cookies(std::string_view profile_id) const {
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare("DELETE FROM profile_cookies WHERE profile_id = ?1"));
  TRY(execute_with(stmt, profile_id));
  return core::Ok;
}

Result<void> CookieRepository::change_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& stored,
                                                      const std::vector<CookieItem>& removed) const {
  if (stored.empty() && removed.empty()) return core::Ok;
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  if (!removed.empty()) {
    auto stmt = TRY(conn->prepare(kDeleteCookie));
    for (const CookieItem& c : removed)
      TRY(execute_with(stmt, profile_id, c.name, c.domain, c.path.empty() ? std::string("/") : c.path));
  }
  TRY(upsert_cookies_on(*conn, profile_id, stored, db_.unix_now()));
  TRY(tx.commit());
  return core::Ok;
}

Result<void> CookieRepository::save_session_state(const SessionState& state) const {
  auto conn = TRY(db_.connection());
  auto tx = TRY(Transaction::begin(*conn));
  std::string local, indexed;
  json::write_string_map(local, state.local_storage);
  json::write_string_map(indexed, state.indexed_db);
  std::int64_t now = db_.unix_now();
  auto stmt = TRY(conn->prepare(kSaveState));
  TRY(execute_with(stmt, state.profile_id, local, indexed, state.updated_at == 0 ? now : state.updated_at));
  if (!state.cookies.empty()) TRY(upsert_cookies_on(*conn, state.profile_id, state.cookies, now));
  TRY(tx.commit());
  return core::Ok;
}

Result<SessionState> CookieRepository::load_session_state(std::string_view profile_id) const {
  auto conn = TRY(db_.connection());
  // One read transaction, so the state row and the cookies belong to the same moment.
  auto tx = TRY(Transaction::begin_read(*conn));
  SessionState state;
  state.profile_id = std::string(profile_id);
  std::string local, indexed;
  {
    auto stmt = TRY(conn->prepare(kLoadState));
    TRY(stmt.bind_all(profile_id));
    if (!TRY(stmt.step()))
      return core::Err(StorageError::make(StorageError::Kind::ProfileNotFound,
                                          "Session state not found for profile " + std::string(profile_id)));
    local = TRY(stmt.column_text(0));
    indexed = stmt.column_text(1).value_or("{}");
    state.updated_at = TRY(stmt.column_int64(2));
  }
  state.local_storage = read_map(local, "local_storage", profile_id);
  state.indexed_db = read_map(indexed, "indexed_db", profile_id);
  state.cookies = TRY(list_on(*conn, profile_id, std::nullopt));
  return state;
}

Result<std::unordered_map<std::string, std::int64_t>> CookieRepository::list_session_state_times() const {
  auto conn = TRY(db_.connection());
  auto stmt = TRY(conn->prepare("SELECT profile_id, updated_at FROM profile_session_states"));
  std::unordered_map<std::string, std::int64_t> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    std::string id = TRY(stmt.column_text(0));
    out[id] = TRY(stmt.column_int64(1));
  }
  return out;
}

}  // namespace brindlecrest::storage
