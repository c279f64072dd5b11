#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/guard/guard_state.hpp"

namespace brindlecrest::browser::guard {

struct CdpCommand {
  std::string method;
  Json params;
};
using CommandList = std::vector<CdpCommand>;

enum class TargetKind { Page, Worker, Skip };

TargetKind classify_target(std::string_view type, std::string_view url);

// Commands that show the identity to one target, in the order they must be sent.
CommandList protection_commands(const FingerprintGuardState& state, std::string_view type, std::string_view url);
// What a document's overrides leave to the browser or the page scripts: the platform text (the
// scripts give it) and the processor count (the browser shows the identity's itself).
struct PageOverrides {
  bool platform = false;
  bool hardware_concurrency = false;
};
CommandList page_identity_commands(const launch::UserAgentProfile& profile, const FingerprintConfig* identity,
                                   const std::vector<std::string>& page_scripts, bool override_user_agent,
                                   const PageOverrides& left_out = {});
Json auto_attach_params();
Json device_metrics_params(const launch::ScreenMetrics& metrics);
std::string override_failure_message(std::string_view method, const BrowserError& error,
                                     const FingerprintConfig* identity);

// A DevTools handle bound to one session; the outer values belong to the input synchronizer.
struct CdpTarget {
  std::int64_t lead = 0;
  std::shared_ptr<CdpClient> client;
  std::uint32_t trail = 0;

  CdpTarget with_session(std::string session_id) const {
    return CdpTarget{lead, client->with_session(std::move(session_id)), trail};
  }
};

}  // namespace brindlecrest::browser::guard
