#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/challenge.hpp"
#include "engine/headers.hpp"

namespace brindlecrest::engine {

struct EngineProxy {
  enum class Scheme : std::uint8_t { Http, Https, Socks5 };
  Scheme scheme = Scheme::Http;
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // empty with an empty password: no credentials
  std::string password;
};

// What the profile's identity answers to the client hints an origin asks for; the defaults
// answer for the browser version's own user agent.
struct ClientHintValues {
  std::string full_version;  // empty: the browser version's own
  std::string platform_version = "15.0.0";
  std::string architecture = "x86";
  std::string bitness = "64";
  std::string model;
  bool wow64 = false;
  std::uint32_t device_memory_gb = 8;  // as the browser reports it: a power of two
  double device_pixel_ratio = 1.0;
  std::uint32_t viewport_width = 1920;
  std::uint32_t viewport_height = 937;
};

// On whose behalf a request goes out: what the engine needs of a profile's stored identity.
struct EngineProfile {
  // Connections and cookies are kept per profile and never shared between two; empty: a
  // throw-away identity whose cookies live only as long as the engine.
  std::string profile_id;
  std::string browser = "chrome_156";  // the named browser version whose handshake is presented
  std::string user_agent;              // empty: the browser version's own
  std::string platform;                // "Windows", "macOS", "Linux", ...; empty: read from the user agent
  std::vector<std::string> languages;  // in order; empty: en-US
  ClientHintValues client_hints;
  std::optional<EngineProxy> proxy;
};

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;  // added to, or in place of, the browser's own with the same name
  std::optional<std::string> body;
  std::uint32_t timeout_ms = 0;  // the whole exchange, redirects included; 0 means 30,000
  bool follow_redirects = true;  // at most 10
  std::uint64_t max_body_bytes = 64u * 1024u * 1024u;
};

struct FetchResponse {
  std::uint16_t status = 0;
  std::string url;                     // where the last request went
  std::vector<std::string> redirects;  // the addresses that redirected, in order
  std::string protocol;                // "h2" or "http/1.1"
  HeaderList headers;                  // as the server sent them
  std::string body;                    // with the content encoding undone
  std::optional<Challenge> challenge;  // what the detector found, if anything

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct BatchOptions {
  std::size_t concurrency = 6;  // requests in flight at once, at least 1
};

}  // namespace brindlecrest::engine
