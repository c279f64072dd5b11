#pragma once

// The client hints beyond the three the browser always sends: an origin asks for them with
// Accept-CH, and the browser keeps what each origin asked for and sends those hints on every
// later navigation to it, until the origin says otherwise.

#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/url.hpp"

namespace brindlecrest::engine {

// In the order the browser sends them.
enum class ClientHint : std::uint8_t {
  DeviceMemoryLegacy,  // device-memory
  DeviceMemory,        // sec-ch-device-memory
  DprLegacy,           // dpr
  Dpr,                 // sec-ch-dpr
  ViewportWidthLegacy, // viewport-width
  ViewportWidth,       // sec-ch-viewport-width
  ViewportHeight,      // sec-ch-viewport-height
  Rtt,
  Downlink,
  Ect,
  // sec-ch-ua and sec-ch-ua-mobile come here
  UaFullVersion,
  UaArch,
  // sec-ch-ua-platform comes here
  UaPlatformVersion,
  UaModel,
  UaBitness,
  UaWow64,
  UaFullVersionList,
  UaFormFactors,
  PrefersColorScheme,
  PrefersReducedMotion,
  PrefersReducedTransparency,
  Count,
};

using ClientHintSet = std::bitset<static_cast<std::size_t>(ClientHint::Count)>;

inline bool has(const ClientHintSet& set, ClientHint h) { return set.test(static_cast<std::size_t>(h)); }

// The request header of a hint, as the browser spells it.
std::string_view client_hint_header(ClientHint hint);

// The hints an Accept-CH or Critical-CH value names; names the browser would not send on a
// navigation (and the three it always sends) are left out.
ClientHintSet parse_client_hint_list(std::string_view value);

// The origin a hint preference belongs to: scheme, host and port.
std::string client_hint_origin(const Url& url);

// What the origins of one profile asked for, each as its last Accept-CH said. Thread-safe.
class ClientHintPrefs {
 public:
  static constexpr std::size_t kMaxOrigins = 10'000;

  ClientHintSet for_url(const Url& url) const;
  // An empty set forgets the origin. Past kMaxOrigins the origin set longest ago goes.
  void set(const Url& url, ClientHintSet hints);

 private:
  struct Entry {
    ClientHintSet hints;
    std::uint64_t order = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> origins_;
  std::uint64_t next_ = 0;
};

}  // namespace brindlecrest::engine
