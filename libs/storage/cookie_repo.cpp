#include <array>
#include <tuple>

#include <fmt/format.h>

#include "storage/cookie_store.hpp"
#include "storage/database.hpp"
#include "storage/log.hpp"
#include "storage/sql_util.hpp"
#include "storage/stored_json.hpp"

namespace brindlecrest::core::json {

// Every key required, object form only; other keys are ignored.
template <>
struct Record<storage::CookieItem> {
  using R = storage::CookieItem;
  static constexpr std::string_view name = "CookieItem";
  static constexpr bool array_form = false;
  static constexpr auto fields = std::tuple{
      field("name", &R::name),           field("value", &R::value),         field("domain", &R::domain),
      field("path", &R::path),           field("expires", &R::expires),     field("http_only", &R::http_only),
      field("secure", &R::secure),       field("same_site", &R::same_site),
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

Result<void> upsert_on(Connection& conn, std::string_view profile_id, const std::vector<CookieItem>& cookies,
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
    auto stmt = TRY(lift(conn.prepare(sql)));
    for (std::size_t i = begin; i < end; ++i) {
      const CookieItem& c = cookies[i];
      int n = static_cast<int>(10 * (i - begin));
      TRY(lift(stmt.bind(n + 1, profile_id)));
      TRY(lift(stmt.bind(n + 2, c.name)));
      TRY(lift(stmt.bind(n + 3, c.domain)));
      TRY(lift(stmt.bind(n + 4, c.path.empty() ? std::string("/") : c.path)));
      TRY(lift(stmt.bind(n + 5, c.value)));
      TRY(lift(stmt.bind(n + 6, c.expires)));
      TRY(lift(stmt.bind(n + 7, c.http_only)));
      TRY(lift(stmt.bind(n + 8, c.secure)));
      TRY(lift(stmt.bind(n + 9, c.same_site.empty() ? std::string("Lax") : c.same_site)));
      TRY(lift(stmt.bind(n + 10, now)));
    }
    TRY(lift(stmt.execute()));
  }
  return core::Ok;
}

Result<std::vector<CookieItem>> list_on(Connection& conn, std::string_view profile_id,
                                        std::optional<std::string_view> domain) {
  auto stmt = TRY(lift(conn.prepare(domain ? kListCookiesForDomain : kListCookies)));
  if (domain)
    TRY(lift(stmt.bind_all(profile_id, *domain)));
  else
    TRY(lift(stmt.bind_all(profile_id)));
  std::vector<CookieItem> out;
  for (;;) {
    if (!TRY(lift(stmt.step()))) break;
    CookieItem c;
    c.name = TRY(lift(stmt.column_text(0)));
    c.value = TRY(lift(stmt.column_text(1)));
    c.domain = TRY(lift(stmt.column_text(2)));
    c.path = TRY(lift(stmt.column_text(3)));
    c.expires = TRY(lift(stmt.column_double(4)));
    c.http_only = TRY(lift(stmt.column_int64(5))) != 0;
    c.secure = TRY(lift(stmt.column_int64(6))) != 0;
    c.same_site = TRY(lift(stmt.column_text(7)));
    out.push_back(std::move(c));
  }
  return out;
}

std::map<std::string, std::string> read_map(const std::string& text, std::string_view what, std::string_view id) {
  auto parsed = json::parse(text);
  auto map = parsed ? json::as_string_map(*parsed)
                    : core::Result<std::map<std::string, std::string>, std::string>(core::Err(parsed.error()));
  if (map) return std::move(map).value();
  core::log::warn(kDbTarget,
            fmt::format("Failed to parse {} JSON for profile {}: {}", what, id, map.error()));
  return {};
}

template <class T>
core::Result<T, std::string> as_text_error(Result<T>&& r) {
  if (!r) return core::Err(r.error().display());
  if constexpr (std::is_void_v<T>)
    return core::Ok;
  else
    return std::move(r).value();
}

}  // namespace

core::Result<std::vector<CookieItem>, std::string> CookieItem::list_from_json(std::string_view text) {
  return json::read_record<std::vector<CookieItem>>(text);
}

Result<void> Database::upsert_profile_cookies(std::string_view profile_id, const std::vector<CookieItem>& cookies) const {
  auto conn = TRY(connection());
  auto tx = TRY(lift(Transaction::begin(*conn)));
  TRY(upsert_on(*conn, profile_id, cookies, unix_now()));
  TRY(lift(tx.commit()));
  return core::Ok;
}

Result<void> Database::upsert_cookies(const std::vector<ProfileCookies>& entries) const {
  if (entries.empty()) return core::Ok;
  auto conn = TRY(connection());
  auto tx = TRY(lift(Transaction::begin(*conn)));
  for (const auto& e : entries) TRY(upsert_on(*conn, e.profile_id, e.cookies, unix_now()));
  TRY(lift(tx.commit()));
  return core::Ok;
}

Result<std::vector<CookieItem>> Database::list_cookies(std::string_view profile_id,
                                                       std::optional<std::string_view> domain) const {
  auto conn = TRY(connection());
  return list_on(*conn, profile_id, domain);
}

Result<void> Database::delete_cookies(std::string_view profile_id) const {
  auto conn = TRY(connection());
  auto stmt = TRY(lift(conn->prepare("DELETE FROM profile_cookies WHERE profile_id = ?1")));
  TRY(lift(execute_with(stmt, profile_id)));
  return core::Ok;
}

Result<void> Database::save_session_state(const SessionState& state) const {
  auto conn = TRY(connection());
  auto tx = TRY(lift(Transaction::begin(*conn)));
  std::string local, indexed;
  json::write_string_map(local, state.local_storage);
  json::write_string_map(indexed, state.indexed_db);
  std::int64_t now = unix_now();
  auto stmt = TRY(lift(conn->prepare(kSaveState)));
  TRY(lift(execute_with(stmt, state.profile_id, local, indexed, state.updated_at == 0 ? now : state.updated_at)));
  if (!state.cookies.empty()) TRY(upsert_on(*conn, state.profile_id, state.cookies, now));
  TRY(lift(tx.commit()));
  return core::Ok;
}

Result<SessionState> Database::load_session_state(std::string_view profile_id) const {
  auto conn = TRY(connection());
  // One read transaction, so the state row and the cookies belong to the same moment.
  auto tx = TRY(lift(Transaction::begin(*conn)));
  SessionState state;
  state.profile_id = std::string(profile_id);
  std::string local, indexed;
  {
    auto stmt = TRY(lift(conn->prepare(kLoadState)));
    TRY(lift(stmt.bind_all(profile_id)));
    if (!TRY(lift(stmt.step())))
      return core::Err(StorageError::make(StorageError::Kind::ProfileNotFound,
                                          "Session state not found for profile " + std::string(profile_id)));
    local = TRY(lift(stmt.column_text(0)));
    indexed = stmt.column_text(1).value_or("{}");
    state.updated_at = TRY(lift(stmt.column_int64(2)));
  }
  state.local_storage = read_map(local, "local_storage", profile_id);
  state.indexed_db = read_map(indexed, "indexed_db", profile_id);
  state.cookies = TRY(list_on(*conn, profile_id, std::nullopt));
  return state;
}

Result<std::unordered_map<std::string, std::int64_t>> Database::list_session_state_times() const {
  auto conn = TRY(connection());
  auto stmt = TRY(lift(conn->prepare("SELECT profile_id, updated_at FROM profile_session_states")));
  std::unordered_map<std::string, std::int64_t> out;
  for (;;) {
    if (!TRY(lift(stmt.step()))) break;
    std::string id = TRY(lift(stmt.column_text(0)));
    out[id] = TRY(lift(stmt.column_int64(1)));
  }
  return out;
}

core::Result<void, std::string> DatabaseCookieStore::upsert_profile_cookies(std::string_view profile_id,
                                                                            const std::vector<CookieItem>& cookies) {
  return as_text_error(db_.upsert_profile_cookies(profile_id, cookies));
}

core::Result<void, std::string> DatabaseCookieStore::upsert_cookies(const std::vector<ProfileCookies>& entries) {
  return as_text_error(db_.upsert_cookies(entries));
}

core::Result<std::vector<CookieItem>, std::string> DatabaseCookieStore::list_cookies(
    std::string_view profile_id, std::optional<std::string_view> domain) {
  return as_text_error(db_.list_cookies(profile_id, domain));
}

core::Result<void, std::string> DatabaseCookieStore::delete_cookies(std::string_view profile_id) {
  return as_text_error(db_.delete_cookies(profile_id));
}

}  // namespace brindlecrest::storage
