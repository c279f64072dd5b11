#include "app/engine_profile.hpp"

#include "engine/browser_headers.hpp"

namespace brindlecrest::app {

engine::EngineProfile engine_profile_for(const storage::ProfileRecord& record) {
  engine::EngineProfile p;
  p.profile_id = record.id;
  if (record.fingerprint && !record.fingerprint->is_unreadable()) {
    const auto& fp = *record.fingerprint;
    p.user_agent = fp.user_agent;
    p.languages = fp.languages;
    if (p.languages.empty() && !fp.locale.empty()) p.languages = {fp.locale};
  }
  p.browser = std::string(engine::browser_version_for_user_agent(p.user_agent).name);
  if (record.proxy && !record.proxy->host.empty()) {
    const auto& px = *record.proxy;
    engine::EngineProxy proxy;
    proxy.scheme = px.scheme == proto::kProxySocks5  ? engine::EngineProxy::Scheme::Socks5
                   : px.scheme == proto::kProxyHttps ? engine::EngineProxy::Scheme::Https
                                                     : engine::EngineProxy::Scheme::Http;
    proxy.host = px.host;
    // Out of range reads as 0, which the engine refuses with its own reason.
    proxy.port = px.port <= 65535 ? static_cast<std::uint16_t>(px.port) : 0;
    proxy.username = px.username;
    proxy.password = px.password;
    p.proxy = std::move(proxy);
  }
  return p;
}

core::Result<std::vector<engine::Cookie>, std::string> EngineCookieStore::list_cookies(std::string_view profile_id) {
  auto rows = store_->list_cookies(profile_id, std::nullopt);
  if (!rows) return core::Err(rows.error().display());
  std::vector<engine::Cookie> out;
  out.reserve(rows->size());
  for (auto& c : *rows)
    out.push_back({std::move(c.name), std::move(c.value), std::move(c.domain), std::move(c.path), c.expires, c.http_only,
                   c.secure, std::move(c.same_site)});
  return out;
}

core::Result<void, std::string> EngineCookieStore::upsert_profile_cookies(std::string_view profile_id,
                                                                          const std::vector<engine::Cookie>& cookies) {
  std::vector<storage::CookieItem> items;
  items.reserve(cookies.size());
  for (const auto& c : cookies)
    items.push_back({c.name, c.value, c.domain, c.path, c.expires, c.http_only, c.secure, c.same_site});
  auto r = store_->upsert_profile_cookies(profile_id, items);
  if (!r) return core::Err(r.error().display());
  return core::Ok;
}

}  // namespace brindlecrest::app
