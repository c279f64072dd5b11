#include "browser/guard/overrides.hpp"

#include "core/text.hpp"

namespace brindlecrest::browser::guard {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool internal_url(std::string_view url) {
  return starts_with(url, "chrome-extension://") || starts_with(url, "chrome://") || starts_with(url, "devtools://") ||
         starts_with(url, "chrome-untrusted://");
}

Json object1(std::string_view key, Json value) {
  Json o = Json::empty_object();
  o.set(std::string(key), std::move(value));
  return o;
}

}  // namespace

TargetKind classify_target(std::string_view type, std::string_view url) {
  if (type == "page" || type == "iframe") return starts_with(url, "devtools://") ? TargetKind::Skip : TargetKind::Page;
  if (type == "worker" || type == "shared_worker" || type == "service_worker") {
    return internal_url(url) ? TargetKind::Skip : TargetKind::Worker;
  }
  return TargetKind::Skip;
}

Json auto_attach_params() {
  Json o = Json::empty_object();
  o.set("autoAttach", true);
  o.set("waitForDebuggerOnStart", true);
  o.set("flatten", true);
  return o;
}

Json device_metrics_params(const launch::ScreenMetrics& m) {
  Json o = Json::empty_object();
  o.set("width", 0);
  o.set("height", 0);
  o.set("deviceScaleFactor", launch::pixel_ratio_value(m.device_scale_factor.value_or(0)));
  o.set("mobile", false);
  o.set("screenWidth", m.width);
  o.set("screenHeight", m.height);
  return o;
}

CommandList page_identity_commands(const launch::UserAgentProfile& profile, const FingerprintConfig* identity,
                                   const std::vector<std::string>& page_scripts, bool override_user_agent,
                                   const PageOverrides& left_out) {
  CommandList out;
  if (override_user_agent) {
    Json params = launch::user_agent_override_params(profile);
    if (left_out.platform) params.erase("platform");
    out.push_back({"Emulation.setUserAgentOverride", std::move(params)});
  }
  if (identity != nullptr && identity->hardware_concurrency != 0 && !left_out.hardware_concurrency) {
    out.push_back(
        {"Emulation.setHardwareConcurrencyOverride", object1("hardwareConcurrency", identity->hardware_concurrency)});
  }
  if (identity != nullptr) {
    auto tz = core::trim_white_space(identity->timezone_id);
    if (!tz.empty()) out.push_back({"Emulation.setTimezoneOverride", object1("timezoneId", std::string(tz))});
  }
  if (!page_scripts.empty()) {
    out.push_back({"Page.enable", Json::empty_object()});
    for (const auto& script : page_scripts) {
      out.push_back({"Page.addScriptToEvaluateOnNewDocument", object1("source", script)});
    }
  }
  return out;
}

CommandList protection_commands(const FingerprintGuardState& state, std::string_view type, std::string_view url) {
  const FingerprintConfig* identity = state.identity ? &*state.identity : nullptr;
  CommandList out;
  switch (classify_target(type, url)) {
    case TargetKind::Page: {
      const bool concurrency_shown = identity != nullptr && shows_concurrency(state.shows, *identity);
      out = page_identity_commands(state.user_agent, identity, state.page_scripts, state.override_user_agent,
                                   {.platform = state.page_platform_stood_in, .hardware_concurrency = concurrency_shown});
      out.push_back({"Target.setAutoAttach", auto_attach_params()});
      if (type == "page") {
        if (auto metrics = launch::screen_metrics(identity); metrics && !state.shows.screen) {
          out.push_back({"Emulation.setDeviceMetricsOverride", device_metrics_params(*metrics)});
        }
        if (auto position = state.current_geolocation())
          out.push_back({"Emulation.setGeolocationOverride", std::move(*position)});
      }
      if (state.device_memory_header) out.push_back({"Fetch.enable", fetch_enable_params(state)});
      break;
    }
    case TargetKind::Worker:
      // A dedicated worker takes its user agent and client hints from the page or worker that
      // starts it. An override of its own would only make the worker's emulation hooks answer
      // every navigator read, which a page can time (hardwareConcurrency most of all).
      if (state.override_user_agent && type != "worker") {
        out.push_back({"Network.setUserAgentOverride", launch::user_agent_override_params(state.user_agent)});
      }
      for (const auto& script : state.worker_scripts)
        out.push_back({"Runtime.evaluate", object1("expression", script)});
      if (state.device_memory_header && type != "worker") out.push_back({"Fetch.enable", fetch_enable_params(state)});
      break;
    case TargetKind::Skip: break;
  }
  return out;
}

std::string override_failure_message(std::string_view method, const BrowserError& error,
                                     const FingerprintConfig* identity) {
  const std::string text = error.display();
  if (method == "Emulation.setHardwareConcurrencyOverride") return "hardwareConcurrency override failed: " + text;
  if (method == "Emulation.setUserAgentOverride") return "User-Agent override failed: " + text;
  if (method == "Emulation.setTimezoneOverride") {
    std::string tz = identity ? std::string(core::trim_white_space(identity->timezone_id)) : std::string();
    return "Timezone override failed for '" + tz + "': " + text;
  }
  return std::string(method) + " failed: " + text;
}

}  // namespace brindlecrest::browser::guard
