#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client_hints.hpp"
#include "engine/headers.hpp"
#include "engine/request.hpp"
#include "engine/url.hpp"

namespace brindlecrest::engine {

// A browser version the engine can present: the name its TLS process knows, and what its
// requests say of it when the profile leaves them unsaid.
struct BrowserVersion {
  std::string_view name;
  int major = 0;
  std::string_view full_version;  // the build whose handshake and headers the engine presents
  std::string_view default_user_agent;
};

// None for a name the engine does not have.
const BrowserVersion* find_browser_version(std::string_view name);
// The engine's browser version for a profile's user agent: the one for its Chrome major version
// if there is one, else the newest (every Chromium-based browser shares one handshake).
const BrowserVersion& browser_version_for_user_agent(std::string_view user_agent);

// "Windows", "macOS", "Linux", "Android", "Chrome OS", or "Unknown", read from a user agent.
std::string platform_from_user_agent(std::string_view user_agent);
// The Sec-CH-UA brand list for a Chrome major version, with the browser's own greased brand.
std::string sec_ch_ua(int major, std::string_view product);
// The same list with full versions (Sec-CH-UA-Full-Version-List).
std::string sec_ch_ua_full_version_list(int major, std::string_view full_version, std::string_view product);
// Accept-Language from a language list: base languages added, q falling by 0.1.
std::string accept_language(const std::vector<std::string>& languages);

// The headers of a top-level navigation to `url` in the browser's order and spelling (HTTP/1.1
// form; the TLS process rewrites them for HTTP/2 and adds the priority there). `hints` are those
// the origin asked for; they, like the three it always gets, go only to a secure origin. `extra`
// replace headers of the same name in place or follow them; `cookie` is left out when empty.
HeaderList navigation_headers(const BrowserVersion& browser, const EngineProfile& profile, const Url& url,
                              const std::string& method, bool has_body, std::size_t body_size,
                              const HeaderList& extra, const std::string& cookie, const ClientHintSet& hints = {});

}  // namespace brindlecrest::engine
