#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/guard/guard_state.hpp"
#include "browser/guard/probes.hpp"
#include "browser/guard/protection_script.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::guard {

// Limits of an attach and a stop; tests shorten them.
// The guard's first questions to a browser (see ask_opening_questions).
struct OpeningQuestions;

struct GuardOptions {
  std::uint32_t connect_attempts = 40;
  cdp::DiscoveryOptions discovery;
  ProbeOptions probes;
  cdp::Clock::duration browser_command_timeout = std::chrono::seconds(30);
  cdp::Clock::duration short_command_timeout = std::chrono::seconds(5);
  cdp::Clock::duration page_wait = std::chrono::seconds(5);
  cdp::Clock::duration target_command_timeout = std::chrono::seconds(10);
  cdp::Clock::duration stop_limit = std::chrono::seconds(2);
  // The browser was launched showing the identity's Do Not Track itself (its profile's own
  // preference), in pages and in the requests' headers.
  bool native_do_not_track = false;
  // A browser-level connection already open to the port (the one its owner was proven on),
  // taken instead of a new one.
  std::shared_ptr<CdpClient> connection;
  // The opening questions already asked on that connection; asked by the attach otherwise.
  std::shared_ptr<OpeningQuestions> opening;
};

// Asks on `client` the questions an attach asks first, which change nothing in the browser, and
// gives them for the attach to read (GuardOptions::opening). A launch asks them beside the
// proof that the browser is the one it started: a browser still finishing its start answers one
// command after another, slowly, so questions asked together wait once.
boost::asio::awaitable<std::shared_ptr<OpeningQuestions>> ask_opening_questions(std::shared_ptr<CdpClient> client,
                                                                                GuardOptions options);

// Keeps a profile's identity in force in one running browser until stopped.
class FingerprintGuard {
 public:
  // Connects to the browser on `port`, probes it, brings every target under protection and starts
  // the follower. A failed attach leaves nothing behind but the targets it already resumed.
  // `headless` is what the launch settings asked for: the browser's own version texts do not
  // tell, since the launcher gives a headless browser an ordinary user agent.
  static boost::asio::awaitable<core::Result<FingerprintGuard, BrowserError>> attach(
      std::uint16_t port, std::optional<FingerprintConfig> fingerprint, KnownGeolocation known_geolocation,
      std::shared_ptr<const FingerprintScriptProvider> script_provider, bool skip_window_sizing, bool headless,
      GuardOptions options = {});
  static boost::asio::awaitable<core::Result<FingerprintGuard, BrowserError>> attach_at_launch(
      std::uint16_t port, std::optional<FingerprintConfig> fingerprint,
      std::shared_ptr<const FingerprintScriptProvider> script_provider, bool headless, GuardOptions options = {});

  // Cancels the follower, waits for it up to the stop limit (then aborts it) and closes the
  // connection. Never fails; stopping twice is harmless.
  boost::asio::awaitable<void> shutdown();

  // The geolocation decision as it stands now: the attach's, or the exit position found after it.
  std::optional<Json> latest_geolocation() const;

  FingerprintGuard(FingerprintGuard&&) noexcept = default;
  FingerprintGuard& operator=(FingerprintGuard&&) noexcept = default;

  launch::UserAgentProfile user_agent;
  // The decision made at the attach; none also while the exit's position is still being looked
  // up (see latest_geolocation).
  std::optional<Json> geolocation;
  std::shared_ptr<CdpClient> client;
  // The flat session on `client` of the browser's first page; empty when it had none.
  std::string first_page_session;
  std::shared_ptr<std::atomic<std::uint64_t>> failed_commands;
  core::async::CancellationToken cancel;
  std::optional<core::async::Task<void>> follower;
  // Applies an exit position that became known after the attach; ends by itself.
  std::optional<core::async::Task<void>> late_position;
  std::shared_ptr<FingerprintGuardState> state;
  cdp::Clock::duration stop_limit = std::chrono::seconds(2);

 private:
  FingerprintGuard() = default;
};

// Substring test used to tell a headless browser from its product and user-agent texts.
bool mentions_headless(std::string_view text);
// Ids of the "page" entries of a "Target.getTargets" reply.
std::vector<std::string> page_target_ids(const Json& reply);
// Whether a "screenInfos" entry is the identity's screen: its size, its work area and, where the
// identity has one, its pixel ratio.
bool screen_shows(const Json& screen, const launch::ScreenMetrics& metrics);
// The bounds to give the window, or none when it should be left alone.
std::optional<Json> window_bounds(const Json& screen, std::int64_t window_width, std::int64_t window_height,
                                  const FingerprintConfig* identity);

}  // namespace brindlecrest::browser::guard
