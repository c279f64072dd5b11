#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/guard/protection_script.hpp"
#include "browser/launch/identity.hpp"
#include "core/async/watch.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::browser::guard {

using cdp::CdpClient;
using cdp::CdpEvent;
using launch::FingerprintConfig;
using Json = core::json::Value;

inline constexpr std::string_view kGuardLogTarget = "brindlecrest_browser::fingerprint_guard";

// What the guard's concurrent work shares; built once per attach. Immutable except the counter
// and the two locked collections.
struct FingerprintGuardState {
  launch::UserAgentProfile user_agent;
  std::vector<std::string> page_scripts;
  std::vector<std::string> worker_scripts;
  std::optional<FingerprintConfig> identity;
  // Absent means no request interception.
  std::optional<std::string> device_memory_header;
  // An override object, or none when no position is known. Set once more, under its lock, when
  // the exit's position becomes known after the attach; read it through current_geolocation().
  std::optional<Json> geolocation;
  mutable std::mutex geolocation_mu;
  std::shared_ptr<CdpClient> client;
  // The browser's debugging port: what else in this process follows its pages is found by it.
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> failed_commands = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool override_user_agent = false;
  // What the browser shows of the identity by itself: no override is sent for it (a screen
  // emulated over DevTools has the whole screen for its work area; an emulated processor count
  // costs a page more to read than the browser's own).
  BrowserShows shows;
  // Pages show the identity's platform text without the override: it is the browser's own, or
  // the page scripts give it. The user-agent override of pages then leaves it out, as a page reads
  // an overridden text faster than the browser's own.
  bool page_platform_stood_in = false;

  mutable std::mutex sessions_mu;
  std::set<std::string> intercepted_sessions;
  mutable std::mutex origins_mu;
  std::vector<std::string> memory_hint_origins;

  // The targets the browser reported attached and not yet detached, by target id, and whether
  // their set-up has been sent in full. The watched count changes whenever one becomes
  // protected, so that a request held for a page can wait for it.
  struct KnownTarget {
    std::string type;
    std::string session_id;  // empty while a recovery is still attaching it
    bool is_protected = false;
    // Sessions whose set-up has been started: the pump and a recovery both see a recovery's attach.
    std::set<std::string> set_up_sessions;
  };
  mutable std::mutex targets_mu;
  std::map<std::string, KnownTarget> known_targets;
  core::async::watch::Sender<std::uint64_t> protected_changes = core::async::watch::channel<std::uint64_t>(0).first;

  std::optional<Json> current_geolocation() const;
  void set_geolocation(Json position);
  // The sessions of the top-level pages attached and not yet detached.
  std::vector<std::string> page_sessions() const;

  void add_intercepted_session(const std::string& session_id);
  // True when the target was not known yet; a known one only takes a non-empty session.
  bool note_attached(const std::string& target_id, const std::string& type, const std::string& session_id);
  // Only for the session the target is known under: a set-up that ends after its target was
  // detached, or attached again on another session, records nothing.
  void mark_protected(const std::string& target_id, const std::string& session_id);
  // True for the one caller that is to set this session of the target up; the target then goes by
  // that session. False when another caller took it already or the target is gone.
  bool claim_setup(const std::string& target_id, const std::string& session_id);
  // The target of that session is gone; without a target id, whichever target the session was.
  void forget_target(const std::string& target_id, const std::string& session_id);
  bool is_protected(const std::string& target_id) const;
  // The type the browser reported for an attached target; none when it was never reported.
  std::optional<std::string> attached_type(const std::string& target_id) const;
  std::vector<std::string> intercepted_session_ids() const;
  bool has_intercepted_session(std::string_view session_id) const;
  // True when the origin was new.
  bool add_memory_hint_origin(const std::string& origin);
  std::vector<std::string> memory_hint_origin_list() const;
};

// One target the browser reported with "Target.attachedToTarget".
struct AttachedTarget {
  std::string session_id;
  std::string target_id;
  std::string target_type;
  std::string url;
  bool waiting_for_debugger = false;
  bool has_opener = false;  // opened by another page
  std::string opener_id;    // that page's target id
  friend bool operator==(const AttachedTarget&, const AttachedTarget&) = default;
};

std::optional<AttachedTarget> parse_attached_target(const CdpEvent& event);

// Replacement text for device-memory request headers; none when nothing needs rewriting
// (no identity, no memory configured, or the browser already reports the wanted bucket).
std::optional<std::string> device_memory_header_value(const FingerprintConfig* identity,
                                                      std::optional<double> native_memory);

// {"patterns": [...]} for "Fetch.enable", from the origin list as it stands now.
Json fetch_enable_params(const FingerprintGuardState& state);

}  // namespace brindlecrest::browser::guard
