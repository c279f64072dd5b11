#pragma once

// Web addresses as a browser reads them, for every check of where a page may go: the address
// the browser will open is judged, so hosts are parsed the browser's way (numeric IPv4 forms,
// IPv6 compression, international names) before anything is decided on them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecrest::app {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::optional<std::string> password;
  // Serialized: a lower-case ASCII name, dotted IPv4, or an IPv6 address in brackets. Empty
  // when the address has no host (mailto:, javascript:, ...).
  std::string host;
  std::optional<std::uint16_t> port;  // none for the scheme's own port
  std::string rest;                   // path, query and fragment as written
  bool special = false;               // http, https, ws, wss, ftp or file
};

// Parses an absolute address; none when a browser would refuse it.
std::optional<WebUrl> parse_web_url(std::string_view text);

// A host's address when it is an IP literal: IPv4 dotted (after the browser's numeric
// forms), or an IPv6 address with or without brackets.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);

// A host lower case, without trailing dots and "www.".
std::string normalize_host(std::string_view host);
// Decided on the parsed address where the host is an IP literal, so that every spelling of
// one address (decimal, hex, an IPv6 address that carries an IPv4 one, ...) is judged alike.
bool is_local_host(std::string_view host);
// 169.254.0.0/16 and fe80::/10, however written: where a cloud machine answers with its
// credentials. Never opened for an assistant, even with the user's approval.
bool is_link_local_host(std::string_view host);
// The reason an absolute address is no web page to open (not http or https, a user name or
// password in it), or none.
std::optional<std::string> web_address_problem(std::string_view address);
// The one check of an address that an assistant asks to open (the tool server's page tools, a
// workflow the tool server or the agent wrote, a macro the tool server wrote), made on the
// address after its values are filled in: only http and https, no user name or password, and
// nothing on this computer or the local network, since nobody is there to ask. The first
// problem, in English.
std::optional<std::string> check_assistant_address(std::string_view url);
// The same check of a document a page loads: an address it makes of its own content (about:,
// data:, blob:) reaches nothing and passes.
std::optional<std::string> check_assistant_document(std::string_view url);
// Where a document of `url` was served from, as the browser reported its response: the remote
// address and port it reached (empty, none when it did not say) and how it counts that address
// ("Loopback", "Local", "Public", "Unknown"; empty when it did not say). A name that led to this
// computer or the local network is refused like the address itself; through a proxy the browser
// reaches only the proxy, and the site is judged by its address alone. The problem, in English.
std::optional<std::string> check_assistant_served_from(std::string_view url, std::string_view remote_ip,
                                                       std::optional<std::uint16_t> remote_port,
                                                       std::string_view address_space);
// The same of a document the browser's own local-network checks stopped before it was sent: its
// name led the browser to this computer or the local network. The problem, in English.
std::string assistant_stopped_by_browser(std::string_view url);
// The host name and port of an http or https address whose host is a name, not an IP literal:
// what the system's resolver is asked for to judge a document whose answer was never seen.
std::optional<std::pair<std::string, std::uint16_t>> resolvable_host(std::string_view url);
// The same as the page tools answer it: "Invalid URL: " + the problem + ".".
std::optional<std::string> assistant_address_refusal(std::string_view url);

}  // namespace brindlecrest::app
