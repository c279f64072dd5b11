#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"
#include "browser/guard/shared_exit_lookup.hpp"
#include "core/async/task.hpp"

namespace brindlecrest::browser::guard {

struct NativeClientHints {
  std::optional<double> memory;
  std::optional<double> concurrency;
  std::optional<double> ratio;
  std::optional<launch::ClientHintsValues> client_hints;
  std::optional<std::string> gl_vendor;
  std::optional<std::string> gl_renderer;
};

// The browser's own values depend on its build and its switches only: every browser started from
// one executable file with the same switches reports the same ones. They are measured once per
// build key for the process; starts that ask while the first measurement runs await it. A
// measurement that gave nothing is not kept, so the next start measures again.
class NativeHintsCache {
 public:
  using Probe = std::function<boost::asio::awaitable<NativeClientHints>()>;
  // The kept values for `key`, else those `probe` measures. An empty key is never kept.
  boost::asio::awaitable<NativeClientHints> get(std::string key, Probe probe);

 private:
  std::mutex mu_;
  std::map<std::string, NativeClientHints> known_;
  SharedInFlight<NativeClientHints> running_;
};

// The exit's position from a lookup made outside the browser, over the same network road; none
// when it found none.
using ExitPositionLookup = std::function<boost::asio::awaitable<std::optional<Json>>()>;

struct ProbeOptions {
  // Answers, for the calling address, a JSON object with success, latitude and longitude.
  std::string geo_lookup_url = "https://ipwho.is/";
  // When set, the exit's position is this lookup's answer and no hidden page is opened for it:
  // a launch starts the lookup beside the browser's own start, so the guard need not wait for
  // a page to fetch it after the browser is up.
  ExitPositionLookup exit_position;
  cdp::Clock::duration command_timeout = std::chrono::seconds(5);
  cdp::Clock::duration hints_window = std::chrono::seconds(3);
  cdp::Clock::duration hints_retry = std::chrono::milliseconds(100);
  // When set, browsers starting at once with the same `exit_key` (their network exit) share
  // one exit-address lookup.
  std::shared_ptr<SharedExitLookup> shared_lookup;
  std::string exit_key;
  // When set, the native values are measured once per `build_key` (see NativeHintsCache).
  std::shared_ptr<NativeHintsCache> native_hints_cache;
  std::string build_key;
};

struct EnvironmentProbe {
  NativeClientHints native_hints;
  std::optional<Json> geolocation;
  // The exit's position, when its lookup (made outside the browser) still runs once the native
  // values are measured: the attach does not wait it out but goes on as without a position, and
  // applies it once known.
  std::optional<core::async::Task<std::optional<Json>>> position_pending;
  // How long each probe took from the start of both, for the attach's stage timings.
  std::uint64_t hints_ms = 0;
  std::uint64_t position_ms = 0;
};

// A supplied geolocation decision: outer optional = supplied at all, inner = a position known.
using KnownGeolocation = std::optional<std::optional<Json>>;

// The probes that may open hidden pages of their own (the exit's position and the native
// values), together; neither fails, each gives none for what it could not measure.
boost::asio::awaitable<EnvironmentProbe> probe_environment(std::shared_ptr<CdpClient> client,
                                                           KnownGeolocation known_geolocation,
                                                           ProbeOptions options = {});
std::optional<Json> primary_screen_info(const Json& reply);
boost::asio::awaitable<std::optional<Json>> probe_exit_geolocation(std::shared_ptr<CdpClient> client,
                                                                   KnownGeolocation known_geolocation,
                                                                   ProbeOptions options = {});
std::optional<Json> geolocation_override(bool valid, double latitude, double longitude);
// The override for an answer of the geo lookup service, read as the hidden page reads it: a true
// `success` and numeric `latitude` and `longitude` within range; else none.
std::optional<Json> geolocation_from_answer(const Json& answer);
boost::asio::awaitable<NativeClientHints> probe_native_client_hints(std::shared_ptr<CdpClient> client,
                                                                    ProbeOptions options = {});

// The high-entropy values as the browser reported them. Linux builds may report an empty
// platformVersion; that is the real value there, not a failed read.
std::optional<launch::ClientHintsValues> read_client_hints(const Json& probe);

inline constexpr const char* kHighEntropyExpression =
    "(async () => { const d = navigator.userAgentData; if (!d) return null; return await "
    "d.getHighEntropyValues(['platformVersion', 'architecture', 'bitness', 'model', 'wow64']); })()";

}  // namespace brindlecrest::browser::guard
