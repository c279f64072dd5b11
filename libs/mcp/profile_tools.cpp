#include "mcp/profile_tools.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "mcp/args.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/lease_repo.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;

namespace {

constexpr std::string_view kStoredProfiles = "stored profiles";

json::Value summary(const storage::ProfileRecord& p) {
  json::Value tags = json::Value::empty_array();
  for (const auto& t : p.tags) tags.push_back(t);
  return json::Value::object({{"id", p.id}, {"name", p.name}, {"group_id", p.group_id}, {"tags", std::move(tags)}});
}

}  // namespace

json::Value profile_for_assistant(const storage::ProfileRecord& record) {
  json::Value v = record.serialize();
  if (auto* proxy = v.find("proxy"); proxy && proxy->is_object()) proxy->set("password", "");
  return v;
}

ToolOutcome profile_list(const storage::Database& db) {
  auto profiles = storage::ProfileRepository(db).list_profiles();
  if (!profiles) return fail(profiles.error().display());
  json::Value list = json::Value::empty_array();
  for (const auto& p : *profiles) list.push_back(summary(p));
  return answer_untrusted(json::Value::object({{"profiles", std::move(list)}}), std::string(kStoredProfiles));
}

ToolOutcome profile_get(const storage::Database& db, const json::Object& args) {
  auto id = required_id(args, "profile_id");
  if (!id) return core::Err(id.error());
  auto record = storage::ProfileRepository(db).get_profile(*id);
  if (!record) return fail("Profile '" + *id + "' not found: " + record.error().display());
  return answer_untrusted(json::Value::object({{"profile", profile_for_assistant(*record)}}),
                          std::string(kStoredProfiles));
}

ToolOutcome profile_create(const storage::Database& db, const json::Object& args) {
  // The identifier names the profile's data folder later on: it must be a plain file name.
  auto id = required_id(args, "id");
  if (!id) return core::Err(id.error());
  auto name = required_str(args, "name");
  if (!name) return core::Err(name.error());
  const std::string group = str_or(args, "group_id", "default");
  storage::ProfileRepository repo(db);
  // Saving over a stored profile would wipe its fingerprint, proxy, tags and snapshot link.
  auto existing = repo.get_profile(*id);
  if (existing) return fail("Profile '" + *id + "' already exists");
  if (existing.error().kind != storage::StorageError::Kind::ProfileNotFound)
    return fail(existing.error().display());
  storage::ProfileRecord record;
  record.id = *id;
  record.name = *name;
  record.group_id = group;
  record.created_at = db.unix_now();
  record.updated_at = db.unix_now();
  if (auto saved = repo.save_profile(record); !saved) return fail(saved.error().display());
  return answer(json::Value::object({{"status", "created"}, {"profile_id", *id}}));
}

ToolOutcome profile_release(const storage::Database& db, const json::Object& args) {
  auto id = required_id(args, "profile_id");
  if (!id) return core::Err(id.error());
  auto generation = required_u64(args, "generation");
  if (!generation) return core::Err(generation.error());
  // Only the run that holds the lease gives it back.
  auto run_id = required_str(args, "run_id");
  if (!run_id) return core::Err(run_id.error());
  storage::LeaseRepository leases(db);
  auto lease = leases.get_profile_lease(*id);
  if (!lease) return fail(lease.error().display());
  if (!*lease || (*lease)->owner_run_id.empty()) return fail("No lease is held on profile " + *id);
  if (*generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("Cannot release lease for profile " + *id + ": generation mismatch (current " +
                std::to_string((*lease)->generation) + ", expected " + std::to_string(*generation) + ")");
  if (auto released = leases.release_profile_lease(*id, *run_id, static_cast<std::int64_t>(*generation)); !released)
    return fail(released.error().display());
  return answer(json::Value::object({{"status", "released"}, {"profile_id", *id}}));
}

ToolOutcome session_get(const storage::Database& db, const json::Object& args) {
  auto id = required_id(args, "profile_id");
  if (!id) return core::Err(id.error());
  auto state = storage::CookieRepository(db).load_session_state(*id);
  if (!state)
    return answer(json::Value::object(
        {{"profile_id", *id}, {"status", "idle"}, {"message", "No active session state found"}}));
  json::Value keys = json::Value::empty_array();
  for (const auto& [k, v] : state->local_storage) keys.push_back(k);
  // A saved session is what the store holds, not a live browser: it is reported as saved.
  return answer_untrusted(json::Value::object({{"profile_id", *id},
                                               {"status", "saved"},
                                               {"cookies_count", static_cast<std::uint64_t>(state->cookies.size())},
                                               {"local_storage_keys", std::move(keys)},
                                               {"updated_at", state->updated_at}}),
                          "saved session");
}

ToolOutcome session_list(const storage::Database& db) {
  auto profiles = storage::ProfileRepository(db).list_profiles();
  if (!profiles) return fail(profiles.error().display());
  auto times = storage::CookieRepository(db).list_session_state_times();
  json::Value list = json::Value::empty_array();
  for (const auto& p : *profiles) {
    const std::int64_t* t = nullptr;
    if (times) {
      if (auto it = times->find(p.id); it != times->end()) t = &it->second;
    }
    list.push_back(json::Value::object({{"profile_id", p.id},
                                        {"name", p.name},
                                        {"has_state", t != nullptr},
                                        {"updated_at", t ? json::Value(*t) : json::Value(nullptr)}}));
  }
  return answer_untrusted(json::Value::object({{"sessions", std::move(list)}}), std::string(kStoredProfiles));
}

}  // namespace brindlecrest::mcp::tools
