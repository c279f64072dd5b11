#include "desktop/services/profiles/profile_service.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/profile_catalog.hpp"
#include "browser/launch/identity.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/profiles/profile_csv.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/profiles/profile_import.hpp"
#include "platform/remove_dir.hpp"
#include "storage/cookie_repo.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

constexpr std::string_view kProfileServiceLog = "brindlecrest_desktop::commands::profile_cmd";

using errors::StoreServiceError;

StoreServiceError storage_failure(const storage::StorageError& e) { return StoreServiceError::of(e); }

std::unexpected<StoreServiceError> invalid(std::string text) {
  return core::Err(StoreServiceError::invalid(std::move(text)));
}
std::unexpected<StoreServiceError> invalid(const FieldError& e) { return core::Err(StoreServiceError::of(e)); }

void set_custom(storage::ProfileRecord& r, const char* key, const std::optional<std::string>& value) {
  const auto t = value ? core::trim_white_space(*value) : std::string_view();
  if (t.empty()) r.custom_fields.erase(key);
  else r.custom_fields[key] = std::string(t);
}

std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(core::trim_white_space(*text)) : std::string();
}

std::string upper(std::string_view s) { return core::ascii_upper(core::trim_white_space(s)); }

// Only read for its major version, never stored, yet held to a text's rule.
core::Result<void, FieldError> browser_version(const std::optional<std::string>& version) {
  if (!version) return core::Ok;
  auto checked = check_text("Browser version", *version, kMaxBrowserVersionChars);
  if (!checked) checked.error().key = "chrome_version";
  return checked;
}

// The ids given once each, in first-seen order.
std::vector<std::string> unique_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

std::string clone_name(std::string_view pattern, std::string_view name, std::uint32_t n) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 6) == "{name}") {
      out += name;
      i += 6;
    } else if (pattern.substr(i, 3) == "{n}") {
      out += std::to_string(n);
      i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace

ProfileService::ProfileService(ProfileServiceDeps deps) : deps_(std::move(deps)) {
  if (!deps_.activity) deps_.activity = std::make_shared<NoActivity>();
}

dto::ProfileDto ProfileService::view(const storage::ProfileRecord& record) const {
  return dto::ProfileDto::from_record(record, deps_.activity->runtime_of(record.id));
}

std::uint32_t ProfileService::presented_major(const std::optional<std::string>& requested) const {
  // The installed browser is what a profile presents at launch, whatever was asked for.
  if (deps_.browser_major)
    if (auto installed = deps_.browser_major()) return *installed;
  if (requested)
    if (auto asked = major_version(*requested)) return *asked;
  return kFallbackBrowserMajor;
}

void ProfileService::record(dto::ProfileSource source, std::uint64_t count) const {
  if (!deps_.record_event || count == 0) return;
  deps_.record_event({dto::TelemetryEvent::ProfilesCreated{source, dto::count_bucket(count)}});
}

ServiceResult<dto::ProfileListResponse> ProfileService::list(const dto::ProfileQuery& query) const {
  app::ProfileListing listing{query.page, query.limit, query.search, query.group_filter, std::nullopt, {}};
  if (query.status_filter && !core::is_blank(*query.status_filter)) {
    std::string wanted = upper(*query.status_filter);
    if (wanted == "CHROME" || wanted == "CHROMIUM") wanted = "RUNNING_CHROMIUM";
    if (wanted == "LIGHT") wanted = "RUNNING_LIGHT";
    const auto active = deps_.activity->active_profiles();
    if (wanted == "IDLE") {
      for (const auto& [id, runtime] : active) listing.except_ids.push_back(id);
    } else {
      std::vector<std::string> ids;
      for (const auto& [id, runtime] : active) {
        const std::string_view status = dto::status_name(dto::ProfileDto::status_of(runtime));
        if (status == wanted || (wanted == "RUNNING" && status.starts_with("RUNNING_"))) ids.push_back(id);
      }
      listing.only_ids = std::move(ids);
    }
  }
  auto found = app::ProfileCatalog(deps_.db).page(listing);
  if (!found) return core::Err(storage_failure(found.error()));
  dto::ProfileListResponse out;
  out.items.reserve(found->items.size());
  for (const auto& r : found->items) out.items.push_back(view(r));
  out.total = found->total;
  out.page = found->page;
  out.limit = found->limit;
  out.fleet = {found->fleet_total, found->fleet_with_proxy, std::move(found->groups)};
  return out;
}

ServiceResult<dto::ProfileDto> ProfileService::get(const std::string& id) const {
  auto found = app::ProfileCatalog(deps_.db).get(id);
  if (!found) return core::Err(storage_failure(found.error()));
  return view(*found);
}

ServiceResult<dto::ProfileDto> ProfileService::create(const dto::CreateProfileDto& req) const {
  storage::ProfileRepository repo(deps_.db);
  storage::ProfileRecord r;
  auto name = profile_name(req.name);
  if (!name) return invalid(name.error());
  auto os = os_choice(req.os_platform);
  if (!os) return invalid(os.error());
  if (auto version = browser_version(req.chrome_version); !version) return invalid(version.error());
  std::optional<ScreenSize> screen;
  if (req.screen_resolution && !core::is_blank(*req.screen_resolution)) {
    auto s = screen_size(*req.screen_resolution);
    if (!s) return invalid(s.error());
    screen = *s;
  }
  if (req.proxy) {
    auto proxy = proxy_from_dto(*req.proxy, std::nullopt);
    if (!proxy) return invalid(proxy.error());
    r.proxy = std::move(proxy).value();
  }
  auto url = start_url(req.start_url.value_or(""));
  if (!url) return invalid(url.error());
  auto taken = repo.profile_name_taken(*name);
  if (!taken) return core::Err(storage_failure(taken.error()));
  if (*taken) return core::Err(StoreServiceError::conflict("A profile named '" + *name + "' already exists", "name"));

  r.id = core::random_uuid_v4();
  r.name = *name;
  r.group_id = trimmed_or_empty(req.group_name);
  r.fingerprint = new_fingerprint(*os, presented_major(req.chrome_version));
  if (screen) {
    browser::launch::set_screen(*r.fingerprint, screen->width, screen->height);
  }
  set_custom(r, "notes", req.notes);
  set_custom(r, "execution_policy", req.execution_policy);
  set_custom(r, "assigned_workflow_id", req.assigned_workflow_id);
  if (req.tags) r.tags = clean_tags(*req.tags);
  r.start_url = *url;
  r.created_at = r.updated_at = deps_.db.unix_now();
  if (auto checked = check_profile_fields(r); !checked) return invalid(checked.error());
  if (auto saved = repo.save_profile(r); !saved) return core::Err(storage_failure(saved.error()));
  record(dto::ProfileSource::Form, 1);
  return view(r);
}

ServiceResult<dto::ProfileDto> ProfileService::update(const dto::UpdateProfileDto& req) const {
  dto::ActionTarget target;
  target.profile_id = req.id;
  std::shared_ptr<void> permit;
  if (deps_.begin_action) {
    auto begun = deps_.begin_action(dto::GatedAction::UpdateProfile, target);
    if (!begun) return core::Err(StoreServiceError::of(begun.error()));
    permit = std::move(begun).value();
  }
  storage::ProfileRepository repo(deps_.db);
  auto found = repo.get_profile(req.id);
  if (!found) return core::Err(storage_failure(found.error()));
  storage::ProfileRecord r = std::move(found).value();

  auto name = profile_name(req.name);
  if (!name) return invalid(name.error());
  if (auto version = browser_version(req.chrome_version); !version) return invalid(version.error());
  if (req.os_platform && !core::is_blank(*req.os_platform)) {
    auto os = os_choice(req.os_platform);
    if (!os) return invalid(os.error());
    // A new platform needs an identity of its own: a user agent of one system with the
    // screen and graphics of another is easy to tell apart.
    if (!r.fingerprint || r.fingerprint->is_unreadable() || os_of(*r.fingerprint) != *os) {
      auto fresh = new_fingerprint(*os, presented_major(req.chrome_version));
      if (r.fingerprint && !r.fingerprint->is_unreadable()) {
        browser::launch::set_screen(fresh, r.fingerprint->screen_width, r.fingerprint->screen_height);
      }
      r.fingerprint = std::move(fresh);
    }
  }
  if (req.screen_resolution && !core::is_blank(*req.screen_resolution)) {
    auto s = screen_size(*req.screen_resolution);
    if (!s) return invalid(s.error());
    if (!r.fingerprint || r.fingerprint->is_unreadable())
      return invalid("The profile's identity cannot be read; choose its operating system to make a new one");
    browser::launch::set_screen(*r.fingerprint, s->width, s->height);
  }
  if (req.proxy) {
    std::optional<std::string> stored_password;
    if (r.proxy && !r.proxy->password.empty()) stored_password = r.proxy->password;
    auto proxy = proxy_from_dto(*req.proxy, stored_password);
    if (!proxy) return invalid(proxy.error());
    r.proxy = std::move(proxy).value();
  } else {
    r.proxy.reset();
  }
  auto url = start_url(req.start_url.value_or(""));
  if (!url) return invalid(url.error());
  if (*name != r.name) {
    auto taken = repo.profile_name_taken(*name, r.id);
    if (!taken) return core::Err(storage_failure(taken.error()));
    if (*taken) return core::Err(StoreServiceError::conflict("A profile named '" + *name + "' already exists", "name"));
  }
  r.name = *name;
  r.group_id = trimmed_or_empty(req.group_name);
  set_custom(r, "notes", req.notes);
  set_custom(r, "execution_policy", req.execution_policy);
  set_custom(r, "assigned_workflow_id", req.assigned_workflow_id);
  if (req.tags) r.tags = clean_tags(*req.tags);
  r.start_url = *url;
  r.updated_at = deps_.db.unix_now();
  if (auto checked = check_profile_fields(r); !checked) return invalid(checked.error());
  if (auto saved = repo.save_profile(r); !saved) return core::Err(storage_failure(saved.error()));
  return view(r);
}

ServiceResult<std::uint32_t> ProfileService::remove(const std::vector<std::string>& given) const {
  const auto ids = unique_ids(given);
  if (ids.empty()) return 0u;
  for (const auto& id : ids) {
    if (auto checked = validate_id_argument("profile_id", id); !checked)
      return core::Err(StoreServiceError::of(checked.error()));
  }
  dto::ActionTarget target;
  if (ids.size() == 1) target.profile_id = ids.front();
  target.profile_ids = ids;
  std::shared_ptr<void> permit;
  if (deps_.begin_action) {
    auto begun = deps_.begin_action(dto::GatedAction::DeleteProfile, target);
    if (!begun) return core::Err(StoreServiceError::of(begun.error()));
    permit = std::move(begun).value();
  }

  std::vector<std::string> stopped;
  for (const auto& [id, runtime] : deps_.activity->active_profiles()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    auto stop = deps_.stopper ? deps_.stopper->stop_profile(id)
                              : core::Result<void, errors::ProfileStopError>(core::Err(
                                    errors::ProfileStopError::unavailable("no way to stop it in this build")));
    if (!stop) {
      core::log::warn(kProfileServiceLog, "Failed to stop profile before deleting it",
                      {{"profile_id", id}, {"error", stop.error().display()}});
      continue;
    }
    stopped.push_back(id);
  }

  auto remove_folders = [&] {
    for (const auto& id : ids) {
      for (const auto& dir : {deps_.paths.staging_dir() / id, deps_.paths.persistent_profiles_dir() / id}) {
        if (auto removed = platform::fs::remove_dir_all_robust(dir); !removed)
          core::log::warn(kProfileServiceLog, "Failed to remove the folder of a deleted profile",
                          {{"profile_id", id}, {"path", dir.string()}, {"error", removed.error().display()}});
      }
    }
  };
  storage::ProfileRepository repo(deps_.db);
  auto deleted = repo.delete_profiles(ids);
  // On a full disk the database has no room even to delete: the profiles' own files go first,
  // which makes that room, so that deleting is how the user frees space. Profiles that never
  // ran have no files: the room kept back for this is given up then.
  bool folders_removed = false;
  if (!deleted && deleted.error().no_space()) {
    core::log::warn(kProfileServiceLog, "The disk is full: removing the profiles' folders before their rows",
                    {{"count", std::to_string(ids.size())}});
    remove_folders();
    folders_removed = true;
    deleted = repo.delete_profiles(ids);
  }
  if (!deleted && deleted.error().no_space() && deps_.space_reserve && deps_.space_reserve->release()) {
    core::log::warn(kProfileServiceLog, "The disk is still full: deleting in the room kept back for it",
                    {{"count", std::to_string(ids.size())}});
    deleted = repo.delete_profiles(ids);
    // Taken back at once where the delete freed enough, else once a collection frees room.
    (void)deps_.space_reserve->keep();
  }
  if (!deleted) return core::Err(storage_failure(deleted.error()));
  if (!folders_removed) remove_folders();
  if (deps_.emit) {
    for (const auto& id : stopped)
      deps_.emit("profile:status-changed",
                 core::json::write_text(dto::ProfileStatusChangedEvent{id, dto::ProfileEventStatus::Idle, dto::ProfileStatusReason::Deleted}));
  }
  return *deleted;
}

ServiceResult<std::uint32_t> ProfileService::assign_group(const std::vector<std::string>& given,
                                                          const std::string& group) const {
  const auto ids = unique_ids(given);
  storage::ProfileRepository repo(deps_.db);
  const std::string group_id(core::trim_white_space(group));
  if (auto checked = check_text("Group name", group_id, kMaxGroupNameChars); !checked)
    return invalid(checked.error());
  const std::int64_t now = deps_.db.unix_now();
  std::vector<storage::ProfileRecord> records;
  records.reserve(ids.size());
  for (const auto& id : ids) {
    auto found = repo.get_profile(id);
    if (!found) return core::Err(StoreServiceError::of(found.error(), "Cannot assign group to profile '" + id + "'"));
    found->group_id = group_id;
    found->updated_at = now;
    records.push_back(std::move(found).value());
  }
  if (auto saved = repo.save_profiles(records); !saved) return core::Err(storage_failure(saved.error()));
  return static_cast<std::uint32_t>(records.size());
}

ServiceResult<dto::BatchCloneSummaryDto> ProfileService::clone(const dto::BatchCloneRequestDto& req) const {
  const auto sources = unique_ids(req.source_profile_ids);
  if (sources.empty()) return invalid("No source profile IDs provided");
  if (sources.size() > kMaxCloneSources)
    return invalid(fmt::format("At most {} source profiles can be cloned at once", kMaxCloneSources));
  if (req.copies_per_profile < 1 || req.copies_per_profile > kMaxClonesPerProfile)
    return invalid(fmt::format("copies_per_profile must be between 1 and {}", kMaxClonesPerProfile));
  std::string pattern(kDefaultClonePattern);
  if (req.name_pattern && !core::is_blank(*req.name_pattern)) pattern = core::trim_white_space(*req.name_pattern);
  if (auto checked = check_text("Name pattern", pattern, kMaxProfileNameChars); !checked)
    return invalid(checked.error());
  if (req.copies_per_profile > 1 && pattern.find("{n}") == std::string::npos)
    return invalid("name_pattern must contain {n} when more than one copy is made");
  std::optional<std::string> os;
  if (req.fingerprint_os && !core::is_blank(*req.fingerprint_os)) {
    auto chosen = os_choice(req.fingerprint_os);
    if (!chosen) return invalid(chosen.error());
    os = *chosen;
  }
  if (req.target_group) {
    if (auto checked = check_text("Group name", core::trim_white_space(*req.target_group), kMaxGroupNameChars);
        !checked)
      return invalid(checked.error());
  }
  if (req.assigned_workflow_id) {
    if (auto checked = check_text("Assigned workflow", *req.assigned_workflow_id, kMaxWorkflowIdChars); !checked)
      return invalid(checked.error());
  }
  std::string url;
  if (req.start_url) {
    auto u = start_url(*req.start_url);
    if (!u) return invalid(u.error());
    url = *u;
  }

  storage::ProfileRepository repo(deps_.db);
  storage::CookieRepository cookie_repo(deps_.db);
  dto::BatchCloneSummaryDto out;
  std::vector<storage::ProfileRecord> made;
  std::vector<storage::ProfileCookies> cookies;
  std::set<std::string> new_names;  // lower-cased, so two copies of this batch never share a name
  const std::int64_t now = deps_.db.unix_now();
  for (const auto& source_id : sources) {
    auto source = repo.get_profile(source_id);
    if (!source) {
      out.failed += req.copies_per_profile;
      out.error_messages.push_back("Profile '" + source_id + "': " + source.error().display());
      continue;
    }
    std::vector<storage::CookieItem> source_cookies;
    if (req.clone_cookies) {
      auto listed = cookie_repo.list_cookies(source_id);
      if (!listed) return core::Err(storage_failure(listed.error()));
      source_cookies = std::move(listed).value();
    }
    for (std::uint32_t n = 1; n <= req.copies_per_profile; ++n) {
      storage::ProfileRecord copy = *source;
      copy.id = core::random_uuid_v4();
      copy.name = clone_name(pattern, source->name, n);
      auto name_ok = profile_name(copy.name);
      auto taken = name_ok ? repo.profile_name_taken(*name_ok) : core::Result<bool, storage::StorageError>(false);
      if (!taken) return core::Err(storage_failure(taken.error()));
      if (!name_ok || *taken || !new_names.insert(core::ascii_lower(*name_ok)).second) {
        ++out.failed;
        out.error_messages.push_back(name_ok ? "A profile named '" + *name_ok + "' already exists"
                                             : "Copy " + std::to_string(n) + " of '" + source->name +
                                                   "': " + name_ok.error().display());
        continue;
      }
      copy.name = *name_ok;
      if (req.target_group) copy.group_id = std::string(core::trim_white_space(*req.target_group));
      if (req.randomize_fingerprint || !copy.fingerprint || copy.fingerprint->is_unreadable()) {
        const std::string family = os                                                       ? *os
                                   : copy.fingerprint && !copy.fingerprint->is_unreadable() ? os_of(*copy.fingerprint)
                                                                                            : std::string("Windows");
        copy.fingerprint = new_fingerprint(family, presented_major(std::nullopt));
      }
      if (req.assigned_workflow_id) set_custom(copy, "assigned_workflow_id", req.assigned_workflow_id);
      if (req.start_url) copy.start_url = url;
      copy.active_snapshot_id.clear();
      copy.created_at = copy.updated_at = now;
      if (auto checked = check_profile_fields(copy); !checked) {
        new_names.erase(core::ascii_lower(copy.name));
        ++out.failed;
        out.error_messages.push_back("Copy " + std::to_string(n) + " of '" + source->name + "': " + checked.error().display());
        continue;
      }
      if (!source_cookies.empty()) cookies.push_back({copy.id, source_cookies});
      made.push_back(std::move(copy));
    }
  }
  if (auto saved = repo.save_profiles(made, cookies); !saved) return core::Err(storage_failure(saved.error()));
  out.total_cloned = static_cast<std::uint32_t>(made.size());
  for (const auto& r : made) out.created_profiles.push_back(view(r));
  record(dto::ProfileSource::Clone, made.size());
  return out;
}

ServiceResult<dto::ImportSummary> ProfileService::import_rows(std::vector<dto::ImportProfileDto> rows) const {
  if (rows.size() > kMaxImportRows)
    return invalid(fmt::format("At most {} rows can be imported at once", kMaxImportRows));
  imports_.acquire();
  struct Release {
    std::counting_semaphore<kImportsAtOnce>& s;
    ~Release() { s.release(); }
  } release{imports_};
  storage::ProfileRepository repo(deps_.db);
  dto::ImportSummary out;
  std::vector<storage::ProfileRecord> made;
  std::vector<storage::ProfileCookies> cookies;
  std::set<std::string> new_names;
  const std::int64_t now = deps_.db.unix_now();
  const std::uint32_t major = presented_major(std::nullopt);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto fail = [&](std::string_view label, const std::string& why) {
      ++out.failed;
      out.error_messages.push_back(fmt::format("Row {}{}: {}", i + 1, label, why));
      out.failed_rows.push_back(static_cast<std::uint32_t>(i + 1));
    };
    auto name = profile_name(unguard_cell(core::trim_white_space(row.name)));
    if (!name) {
      fail("", name.error().display());
      continue;
    }
    const std::string label = " (" + *name + ")";
    auto taken = repo.profile_name_taken(*name);
    if (!taken) return core::Err(storage_failure(taken.error()));
    if (*taken || !new_names.insert(core::ascii_lower(*name)).second) {
      fail(label, "a profile named '" + *name + "' already exists");
      continue;
    }
    storage::ProfileRecord r;
    r.id = core::random_uuid_v4();
    r.name = *name;
    if (row.group_name) r.group_id = std::string(unguard_cell(core::trim_white_space(*row.group_name)));
    if (row.proxy_str && !core::is_blank(*row.proxy_str)) {
      auto proxy = parse_proxy_text(*row.proxy_str);
      if (!proxy) {
        new_names.erase(core::ascii_lower(*name));
        fail(label, "invalid proxy: " + proxy.error().display());
        continue;
      }
      r.proxy = std::move(proxy).value();
    }
    std::string os = "Windows";
    const std::string user_agent =
        row.user_agent ? std::string(core::trim_white_space(*row.user_agent)) : std::string();
    const auto cell = [](const std::optional<std::string>& c) {
      return c ? std::optional<std::string>(std::string(unguard_cell(core::trim_white_space(*c)))) : std::nullopt;
    };
    // A system column says it outright; without one, the user agent tells.
    if (const auto given = cell(row.os_platform); given && !given->empty()) {
      auto chosen = os_choice(given);
      if (!chosen) {
        new_names.erase(core::ascii_lower(*name));
        fail(label, chosen.error().display());
        continue;
      }
      os = std::move(chosen).value();
    } else if (!user_agent.empty()) {
      if (user_agent.contains("Macintosh")) os = "macOS";
      else if (user_agent.contains("Linux") && !user_agent.contains("Android")) os = "Linux";
    }
    if (const auto url = cell(row.start_url); url && !url->empty()) {
      auto checked = start_url(*url);
      if (!checked) {
        new_names.erase(core::ascii_lower(*name));
        fail(label, checked.error().display());
        continue;
      }
      r.start_url = std::move(checked).value();
    }
    set_custom(r, "notes", cell(row.notes));
    r.fingerprint = new_fingerprint(os, major);
    if (!user_agent.empty()) r.fingerprint->user_agent = user_agent;
    if (row.tags) r.tags = split_tags(*row.tags);
    if (auto checked = check_profile_fields(r); !checked) {
      new_names.erase(core::ascii_lower(*name));
      fail(label, checked.error().display());
      continue;
    }
    if (row.cookie_json && !core::is_blank(*row.cookie_json)) {
      auto parsed = parse_cookie_json(*row.cookie_json);
      if (!parsed) {
        new_names.erase(core::ascii_lower(*name));
        fail(label, parsed.error().display());
        continue;
      }
      if (!parsed->empty()) cookies.push_back({r.id, std::move(parsed).value()});
    }
    r.created_at = r.updated_at = now;
    made.push_back(std::move(r));
  }
  std::vector<dto::ImportProfileDto>().swap(rows);
  if (auto saved = repo.save_profiles(made, cookies); !saved) return core::Err(storage_failure(saved.error()));
  out.total_imported = static_cast<std::uint32_t>(made.size());
  record(dto::ProfileSource::Import, made.size());
  return out;
}

ServiceResult<std::string> ProfileService::export_csv(const std::optional<std::vector<std::string>>& ids) const {
  storage::ProfileRepository repo(deps_.db);
  std::vector<storage::ProfileRecord> records;
  if (ids) {
    const auto wanted = unique_ids(*ids);
    auto found = repo.get_profiles_by_ids(wanted);
    if (!found) return core::Err(storage_failure(found.error()));
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < found->size(); ++i) at.emplace((*found)[i].id, i);
    for (const auto& id : wanted) {
      auto it = at.find(id);
      if (it == at.end())
        return core::Err(
            storage_failure(storage::StorageError::make(storage::StorageError::Kind::ProfileNotFound, id)));
      records.push_back(std::move((*found)[it->second]));
    }
  } else {
    auto all = repo.list_profiles();
    if (!all) return core::Err(storage_failure(all.error()));
    records = std::move(all).value();
  }
  std::vector<dto::ProfileDto> views;
  std::vector<std::string> proxies;
  views.reserve(records.size());
  proxies.reserve(records.size());
  for (const auto& r : records) {
    views.push_back(view(r));
    proxies.push_back(r.proxy && !r.proxy->host.empty() ? proxy_text(*r.proxy) : std::string());
  }
  return profiles_csv(views, proxies);
}

}  // namespace brindlecrest::desktop::services
