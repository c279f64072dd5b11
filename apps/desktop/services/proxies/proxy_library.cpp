#include "desktop/services/proxies/proxy_library.hpp"

#include <set>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "storage/profile_repo.hpp"
#include "storage/proxy_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

using errors::StoreServiceError;
using storage::endpoint_key;

StoreServiceError store_failure(const storage::StorageError& e) { return StoreServiceError::of(e); }

// The gate's refusal of a profile that follows the proxy, naming the profile.
StoreServiceError refused_change(const std::string& profile_name, const dto::GateRefusal& refusal) {
  return StoreServiceError::of(refusal, "Cannot change the proxy of profile '" + profile_name + "'");
}

dto::IpType ip_type_of(app::proxy::AddressKind kind) {
  switch (kind) {
    case app::proxy::AddressKind::Residential: return dto::IpType::Residential;
    case app::proxy::AddressKind::Datacenter: return dto::IpType::Datacenter;
    case app::proxy::AddressKind::Mobile: return dto::IpType::Mobile;
    case app::proxy::AddressKind::Unknown: break;
  }
  return dto::IpType::Unknown;
}

std::vector<std::string> unique(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// The endpoint and credentials of `from` on `to`, which keeps its own IP-change address, place
// and time-zone override.
void take_endpoint(proto::ProxyConfig& to, const proto::ProxyConfig& from) {
  to.scheme = from.scheme;
  to.host = from.host;
  to.port = from.port;
  to.username = from.username;
  to.password = from.password;
}

bool same_road(const proto::ProxyConfig& a, const proto::ProxyConfig& b) {
  return endpoint_key(a) == endpoint_key(b) && a.password == b.password;
}

std::string entry_text(std::size_t index, const dto::ProxyConfigDto& proxy) {
  std::string out = "Entry " + std::to_string(index + 1);
  if (!core::is_blank(proxy.host)) out += " (" + std::string(core::trim_white_space(proxy.host)) + ":" + std::to_string(proxy.port) + ")";
  return out;
}

core::Result<std::string, FieldError> label_of(const std::optional<std::string>& label) {
  std::string trimmed(core::trim_white_space(label.value_or("")));
  if (auto checked = check_text("Label", trimmed, kMaxProxyLabelChars); !checked) return core::Err(checked.error());
  return trimmed;
}

}  // namespace

dto::ProxyTestResult test_result_of(const app::proxy::ProxyCheck& check) {
  dto::ProxyTestResult r;
  r.is_alive = check.alive;
  r.latency_ms = check.latency_ms;
  r.ip = check.exit.ip;
  r.country_code = check.exit.country_code;
  r.country_name = check.exit.country_name;
  r.city = check.exit.city;
  r.timezone = check.exit.timezone;
  r.ip_type = ip_type_of(check.exit.kind);
  r.isp = check.exit.isp;
  if (check.resolver) {
    r.dns_ip = check.resolver->ip;
    r.dns_country_code = check.resolver->country_code;
    r.dns_country_name = check.resolver->country_name;
    r.dns_isp = check.resolver->isp;
  }
  if (check.failure) r.error_message = check.failure->message;
  return r;
}

ServiceResult<StoredPasswords> StoredPasswords::read(const storage::Database& db) {
  // A masked password comes from a profile's proxy as the profiles screen shows it: the
  // profiles' own passwords first, then the library's.
  StoredPasswords out;
  auto profiles = storage::ProfileRepository(db).list_profiles();
  if (!profiles) return core::Err(store_failure(profiles.error()));
  for (const auto& p : *profiles)
    if (p.proxy && !p.proxy->password.empty()) out.by_endpoint_.try_emplace(endpoint_key(*p.proxy), p.proxy->password);
  auto saved = storage::SavedProxyRepository(db).list_saved_proxies();
  if (!saved) return core::Err(store_failure(saved.error()));
  for (const auto& row : *saved)
    if (!row.proxy.password.empty()) out.by_endpoint_.try_emplace(endpoint_key(row.proxy), row.proxy.password);
  return out;
}

std::optional<std::string> StoredPasswords::find(const proto::ProxyConfig& endpoint) const {
  auto it = by_endpoint_.find(endpoint_key(endpoint));
  if (it == by_endpoint_.end()) return std::nullopt;
  return it->second;
}

std::string ProxyTestRefusal::display() const {
  switch (kind) {
    case Kind::Field: return field.display();
    case Kind::HiddenPassword: return "The proxy's password is hidden and no stored proxy has it; enter it again";
  }
  return {};
}

core::Result<proto::ProxyConfig, ProxyTestRefusal> proxy_to_test(const dto::ProxyConfigDto& given,
                                                                 const StoredPasswords& passwords) {
  const dto::ProxyConfigDto normalized = normalize_proxy(given);
  // The endpoint first (all of it without a mask), then the password stored for it.
  auto endpoint = proxy_from_dto(normalized.password_is_mask() ? normalized.without_password() : normalized, std::nullopt);
  if (!endpoint) return core::Err(ProxyTestRefusal{ProxyTestRefusal::Kind::Field, std::move(endpoint).error()});
  if (!normalized.password_is_mask()) return std::move(endpoint).value();
  auto stored = passwords.find(*endpoint);
  if (!stored) return core::Err(ProxyTestRefusal{ProxyTestRefusal::Kind::HiddenPassword});
  endpoint->password = *stored;
  return std::move(endpoint).value();
}

ServiceResult<std::vector<dto::SavedProxyDto>> ProxyLibrary::list() const {
  storage::SavedProxyRepository repo(deps_.db);
  auto rows = repo.list_saved_proxies();
  if (!rows) return core::Err(store_failure(rows.error()));
  auto counts = repo.count_profiles_by_endpoint();
  if (!counts) return core::Err(store_failure(counts.error()));
  const std::map<std::string, std::uint32_t, std::less<>> by_endpoint(counts->begin(), counts->end());
  std::vector<dto::SavedProxyDto> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(dto::SavedProxyDto::from_record(row, by_endpoint));
  return out;
}

ServiceResult<dto::SaveProxiesResultDto> ProxyLibrary::save(const std::vector<dto::SaveProxyInput>& entries) const {
  if (auto size = check_proxy_batch_size(entries.size()); !size) return core::Err(size.error());
  dto::SaveProxiesResultDto out;
  std::vector<storage::NewSavedProxy> fresh;
  std::map<std::string, std::string> tests;  // id -> last test text given with the input
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto proxy = normalize_proxy(e.proxy);
    if (proxy.password_is_mask()) {
      out.invalid.push_back(entry_text(i, proxy) + ": the password is hidden; enter it again");
      continue;
    }
    auto config = proxy_from_dto(proxy, std::nullopt);
    if (!config) {
      out.invalid.push_back(entry_text(i, proxy) + ": " + config.error().display());
      continue;
    }
    auto label = label_of(e.label);
    if (!label) {
      out.invalid.push_back(entry_text(i, proxy) + ": " + label.error().display());
      continue;
    }
    storage::NewSavedProxy row{core::random_uuid_v4(), std::move(config).value(), std::move(label).value()};
    if (e.last_test) tests.emplace(row.id, e.last_test->to_json());
    fresh.push_back(std::move(row));
  }
  storage::SavedProxyRepository repo(deps_.db);
  const auto now = deps_.db.unix_now();
  auto inserted = repo.insert_saved_proxies(fresh, now);
  if (!inserted) return core::Err(store_failure(inserted.error()));
  out.duplicates = static_cast<std::uint32_t>(inserted->skipped);
  std::vector<storage::ProxyTestResult> given;
  for (auto& row : inserted->inserted) {
    if (auto t = tests.find(row.id); t != tests.end()) {
      given.push_back({row.id, t->second});
      row.last_test_json = t->second;
      row.last_tested_at = now;
    }
  }
  if (!given.empty())
    if (auto kept = repo.record_proxy_tests(given, now); !kept) return core::Err(store_failure(kept.error()));
  auto counts = repo.count_profiles_by_endpoint();
  if (!counts) return core::Err(store_failure(counts.error()));
  const std::map<std::string, std::uint32_t, std::less<>> by_endpoint(counts->begin(), counts->end());
  for (const auto& row : inserted->inserted) out.saved.push_back(dto::SavedProxyDto::from_record(row, by_endpoint));
  return out;
}

ServiceResult<dto::SavedProxyDto> ProxyLibrary::update(const std::string& id, const dto::ProxyConfigDto& given,
                                                       const std::optional<std::string>& label_given) const {
  storage::SavedProxyRepository repo(deps_.db);
  auto found = repo.get_saved_proxy(id);
  if (!found) return core::Err(store_failure(found.error()));
  if (!*found)
    return core::Err(store_failure(storage::StorageError::make(storage::StorageError::Kind::SavedProxyNotFound, id)));
  const storage::SavedProxyRecord current = std::move(**found);

  const std::optional<std::string> stored_password =
      current.proxy.password.empty() ? std::nullopt : std::optional<std::string>(current.proxy.password);
  auto config = proxy_from_dto(normalize_proxy(given), stored_password);
  if (!config) return core::Err(StoreServiceError::of(config.error()));
  proto::ProxyConfig next = current.proxy;
  take_endpoint(next, *config);
  auto label = label_of(label_given);
  if (!label) return core::Err(StoreServiceError::of(label.error()));

  // The profiles on the old endpoint follow the entry; the gate may refuse any of them.
  storage::ProfileRepository profiles(deps_.db);
  std::vector<storage::ProfileRecord> following;
  std::vector<std::shared_ptr<void>> permits;
  if (!same_road(current.proxy, next)) {
    auto all = profiles.list_profiles();
    if (!all) return core::Err(store_failure(all.error()));
    for (auto& p : *all) {
      if (!p.proxy || endpoint_key(*p.proxy) != endpoint_key(current.proxy)) continue;
      if (deps_.begin_action) {
        dto::ActionTarget target;
        target.profile_id = p.id;
        auto begun = deps_.begin_action(dto::GatedAction::UpdateProfile, target);
        if (!begun) return core::Err(refused_change(p.name, begun.error()));
        permits.push_back(std::move(begun).value());
      }
      following.push_back(std::move(p));
    }
  }
  auto updated = repo.update_saved_proxy(id, next, *label, deps_.db.unix_now());
  if (!updated) return core::Err(store_failure(updated.error()));
  if (!following.empty()) {
    const auto now = deps_.db.unix_now();
    for (auto& p : following) {
      take_endpoint(*p.proxy, next);
      p.updated_at = now;
    }
    if (auto saved = profiles.save_profiles(following); !saved) {
      return core::Err(
          StoreServiceError::of(saved.error(), "Cannot change the proxy of profile '" + following.front().name + "'"));
    }
  }
  auto counts = repo.count_profiles_by_endpoint();
  if (!counts) return core::Err(store_failure(counts.error()));
  return dto::SavedProxyDto::from_record(*updated, {counts->begin(), counts->end()});
}

ServiceResult<std::uint32_t> ProxyLibrary::remove(const std::vector<std::string>& ids) const {
  auto removed = storage::SavedProxyRepository(deps_.db).delete_saved_proxies(unique(ids));
  if (!removed) return core::Err(store_failure(removed.error()));
  return *removed;
}

ServiceResult<std::uint32_t> ProxyLibrary::assign(const std::string& proxy_id,
                                                  const std::vector<std::string>& profile_ids) const {
  auto found = storage::SavedProxyRepository(deps_.db).get_saved_proxy(proxy_id);
  if (!found) return core::Err(store_failure(found.error()));
  if (!*found)
    return core::Err(
        store_failure(storage::StorageError::make(storage::StorageError::Kind::SavedProxyNotFound, proxy_id)));
  const proto::ProxyConfig& proxy = (*found)->proxy;

  storage::ProfileRepository profiles(deps_.db);
  std::vector<storage::ProfileRecord> changing;
  std::vector<std::shared_ptr<void>> permits;
  for (const auto& id : unique(profile_ids)) {
    auto p = profiles.get_profile(id);
    if (!p) return core::Err(store_failure(p.error()));
    if (deps_.begin_action) {
      dto::ActionTarget target;
      target.profile_id = id;
      auto begun = deps_.begin_action(dto::GatedAction::UpdateProfile, target);
      if (!begun) return core::Err(refused_change(p->name, begun.error()));
      permits.push_back(std::move(begun).value());
    }
    if (p->proxy && *p->proxy == proxy) continue;
    p->proxy = proxy;
    changing.push_back(std::move(p).value());
  }
  const auto now = deps_.db.unix_now();
  for (auto& p : changing) p.updated_at = now;
  if (auto saved = profiles.save_profiles(changing); !saved) return core::Err(store_failure(saved.error()));
  return static_cast<std::uint32_t>(changing.size());
}

ServiceResult<std::vector<storage::SavedProxyRecord>> ProxyLibrary::entries_to_test(
    const std::vector<std::string>& ids) const {
  const auto wanted = unique(ids);
  if (auto size = check_proxy_batch_size(wanted.size()); !size) return core::Err(size.error());
  auto rows = storage::SavedProxyRepository(deps_.db).list_saved_proxies();
  if (!rows) return core::Err(store_failure(rows.error()));
  if (wanted.empty()) {
    if (auto size = check_proxy_batch_size(rows->size()); !size) return core::Err(size.error());
    return std::move(rows).value();
  }
  std::map<std::string, storage::SavedProxyRecord, std::less<>> by_id;
  for (auto& row : *rows) by_id.emplace(row.id, std::move(row));
  std::vector<storage::SavedProxyRecord> out;
  for (const auto& id : wanted)
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(it->second);
  return out;
}

ServiceResult<std::vector<dto::SavedProxyDto>> ProxyLibrary::record_tests(
    const std::vector<storage::SavedProxyRecord>& tested, const std::vector<dto::ProxyTestResult>& results) const {
  storage::SavedProxyRepository repo(deps_.db);
  auto rows = repo.list_saved_proxies();
  if (!rows) return core::Err(store_failure(rows.error()));
  std::map<std::string, const storage::SavedProxyRecord*, std::less<>> now_stored;
  for (const auto& row : *rows) now_stored.emplace(row.id, &row);
  std::vector<storage::ProxyTestResult> keep;
  for (std::size_t i = 0; i < tested.size() && i < results.size(); ++i) {
    auto it = now_stored.find(tested[i].id);
    if (it == now_stored.end() || !same_road(it->second->proxy, tested[i].proxy)) continue;
    keep.push_back({tested[i].id, results[i].to_json()});
  }
  if (auto kept = repo.record_proxy_tests(keep, deps_.db.unix_now()); !kept) return core::Err(store_failure(kept.error()));

  auto fresh = repo.list_saved_proxies();
  if (!fresh) return core::Err(store_failure(fresh.error()));
  auto counts = repo.count_profiles_by_endpoint();
  if (!counts) return core::Err(store_failure(counts.error()));
  const std::map<std::string, std::uint32_t, std::less<>> by_endpoint(counts->begin(), counts->end());
  std::map<std::string, const storage::SavedProxyRecord*, std::less<>> by_id;
  for (const auto& row : *fresh) by_id.emplace(row.id, &row);
  std::vector<dto::SavedProxyDto> out;
  for (const auto& t : tested)
    if (auto it = by_id.find(t.id); it != by_id.end()) out.push_back(dto::SavedProxyDto::from_record(*it->second, by_endpoint));
  return out;
}

dto::ProxyConfigDto normalize_proxy(dto::ProxyConfigDto proxy) {
  proxy.protocol = core::ascii_lower(core::trim_white_space(proxy.protocol));
  proxy.host = std::string(core::trim_white_space(proxy.host));
  if (proxy.username) {
    const auto t = core::trim_white_space(*proxy.username);
    if (t.empty()) proxy.username.reset();
    else proxy.username = std::string(t);
  }
  if (proxy.password && proxy.password->empty()) proxy.password.reset();
  return proxy;
}

ServiceResult<void> check_proxy_batch_size(std::size_t count) {
  if (count <= kMaxProxiesPerRequest) return core::Ok;
  return core::Err(StoreServiceError::invalid("At most " + std::to_string(kMaxProxiesPerRequest) +
                                              " proxies per request (got " + std::to_string(count) + ")"));
}

}  // namespace brindlecrest::desktop::services
