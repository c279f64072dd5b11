#include "app/engine_profile.hpp"

#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "engine/browser_headers.hpp"

namespace brindlecrest::app {

namespace {

// The browser of this version, started in a window of the screen's size as a profile's browser
// is, shows its page the window's width and its height less this much.
constexpr std::uint32_t kBrowserFrameHeight = 143;

}  // namespace

engine::EngineProfile engine_profile_for(const storage::ProfileRecord& record) {
  engine::EngineProfile p;
  p.profile_id = record.id;
  const proto::FingerprintConfig* fp =
      record.fingerprint && !record.fingerprint->is_unreadable() ? &*record.fingerprint : nullptr;
  const engine::BrowserVersion& version = engine::browser_version_for_user_agent(fp ? fp->user_agent : "");
  p.browser = std::string(version.name);
  if (fp != nullptr) {
    // The identity as a profile's browser presents it: the user agent and hints of the version
    // that runs, which here is the engine's, not the one the identity was made with.
    const auto ua = browser::launch::user_agent_profile(
        fp, browser::launch::BrowserVersion{std::string(version.full_version), static_cast<std::uint32_t>(version.major)},
        std::nullopt);
    p.user_agent = ua.user_agent;
    p.platform = std::string(browser::launch::client_hints_platform(ua.os_family));
    p.languages = fp->languages;
    if (p.languages.empty() && !fp->locale.empty()) p.languages = {fp->locale};
    engine::ClientHintValues& h = p.client_hints;
    h.full_version = ua.full_version;
    h.platform_version = ua.platform_version;
    h.architecture = ua.architecture;
    h.bitness = ua.bitness;
    h.model = ua.model;
    h.wow64 = ua.wow64;
    if (const auto memory = browser::guard::device_memory_bucket(fp->device_memory_gb); memory != 0)
      h.device_memory_gb = memory;
    if (const double ratio = browser::launch::pixel_ratio(*fp); ratio != 0) h.device_pixel_ratio = ratio;
    if (fp->screen_width != 0 && fp->screen_height > kBrowserFrameHeight) {
      h.viewport_width = fp->screen_width;
      h.viewport_height = fp->screen_height - kBrowserFrameHeight;
    }
  }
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

namespace {

std::vector<storage::CookieItem> cookie_items(const std::vector<engine::Cookie>& cookies) {
  std::vector<storage::CookieItem> items;
  items.reserve(cookies.size());
  for (const auto& c : cookies)
    items.push_back({c.name, c.value, c.domain, c.path, c.expires, c.http_only, c.secure, c.same_site});
  return items;
}

}  // namespace

core::Result<void, std::string> EngineCookieStore::upsert_profile_cookies(std::string_view profile_id,
                                                                          const std::vector<engine::Cookie>& cookies) {
  auto r = store_->upsert_profile_cookies(profile_id, cookie_items(cookies));
  if (!r) return core::Err(r.error().display());
  return core::Ok;
}

core::Result<void, std::string> EngineCookieStore::change_profile_cookies(std::string_view profile_id,
                                                                          const std::vector<engine::Cookie>& stored,
                                                                          const std::vector<engine::Cookie>& removed) {
  auto r = store_->change_profile_cookies(profile_id, cookie_items(stored), cookie_items(removed));
  if (!r) return core::Err(r.error().display());
  return core::Ok;
}

}  // namespace brindlecrest::app
