#include "mcp/profile_tools.hpp"

#include <string>

#include "app/macro_library.hpp"
#include "app/profile_catalog.hpp"
#include "app/profile_fields.hpp"
#include "core/text.hpp"
#include "mcp/args.hpp"
#include "mcp/fence.hpp"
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
  auto profiles = app::ProfileCatalog(db).all();
  if (!profiles) return fail(profiles.error().display());
  std::vector<json::Value> list;
  list.reserve(profiles->size());
  for (const auto& p : *profiles) list.push_back(summary(p));
  return answer_untrusted(list_document("profiles", fit_list(std::move(list))), std::string(kStoredProfiles));
}

ToolOutcome profile_get(const storage::Database& db, const json::Object& args) {
  auto id = required_id(args, "profile_id");
  if (!id) return core::Err(id.error());
  auto record = app::ProfileCatalog(db).get(*id);
  if (!record) return fail("Profile '" + *id + "' not found: " + record.error().display());
  return answer_untrusted(json::Value::object({{"profile", profile_for_assistant(*record)}}),
                          std::string(kStoredProfiles));
}

ToolOutcome profile_create(const storage::Database& db, const json::Object& args) {
  // The identifier names the profile's data folder later on: it must be a plain file name.
  auto id = required_id(args, "id");
  if (!id) return core::Err(id.error());
  if (auto plain = app::check_plain_id(*id, "id"); !plain) return fail(plain.error().display());
  auto given_name = required_str(args, "name");
  if (!given_name) return core::Err(given_name.error());
  // The desktop's rules, with its messages: what the desktop would refuse is not stored here.
  auto name = app::profile_name(*given_name);
  if (!name) return fail(name.error().display());
  storage::ProfileRecord record;
  record.id = *id;
  record.name = *name;
  record.group_id = std::string(core::trim_white_space(str_or(args, "group_id", "default")));
  record.created_at = db.unix_now();
  record.updated_at = db.unix_now();
  if (auto checked = app::check_profile_fields(record); !checked) return fail(checked.error().display());
  storage::ProfileRepository repo(db);
  // Saving over a stored profile would wipe its fingerprint, proxy, tags and snapshot link.
  auto existing = repo.get_profile(*id);
  if (existing) return fail("Profile '" + *id + "' already exists");
  if (existing.error().kind != storage::StorageError::Kind::ProfileNotFound)
    return fail(existing.error().display());
  auto taken = repo.profile_name_taken(record.name);
  if (!taken) return fail(taken.error().display());
  if (*taken) return fail("A profile named '" + record.name + "' already exists");
  if (auto saved = repo.save_profile(record); !saved) return fail(saved.error().display());
  return answer(json::Value::object({{"status", "created"}, {"profile_id", *id}}));
}

ToolOutcome profile_release(const storage::Database& db, const json::Object& args) {
  auto id = required_id(args, "profile_id");
  if (!id) return core::Err(id.error());
  auto generation = required_u64(args, "generation");
  if (!generation) return core::Err(generation.error());
  auto run_id = required_str(args, "run_id");
  if (!run_id) return core::Err(run_id.error());
  auto lease = storage::LeaseRepository(db).get_profile_lease(*id);
  if (!lease) return fail(lease.error().display());
  if (!*lease || (*lease)->owner_run_id.empty()) return fail("No lease is held on profile " + *id);
  // The tool server takes no lease (runs start in the desktop), so a held lease is a desktop
  // run's: giving it back would end that run under it. The holder is not named either: its run
  // id is what a release would take.
  return fail("The lease on profile " + *id +
              " is held by a run of Brindlecrest Desktop, which gives it back when the run ends. The tool server "
              "releases only leases it took, and it takes none.");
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
  auto profiles = app::ProfileCatalog(db).all();
  if (!profiles) return fail(profiles.error().display());
  auto times = storage::CookieRepository(db).list_session_state_times();
  std::vector<json::Value> list;
  list.reserve(profiles->size());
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
  return answer_untrusted(list_document("sessions", fit_list(std::move(list))), std::string(kStoredProfiles));
}

}  // namespace brindlecrest::mcp::tools
