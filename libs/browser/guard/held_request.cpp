#include "browser/guard/held_request.hpp"

#include "browser/cdp/json_support.hpp"
#include "browser/guard/interception.hpp"
#include "browser/guard/request_headers.hpp"
#include "core/text.hpp"
#include "core/async/select.hpp"

namespace brindlecrest::browser::guard {

namespace async = core::async;

Json held_request_patterns() {
  Json pattern = Json::empty_object();
  pattern.set("urlPattern", "*");
  pattern.set("resourceType", "Document");
  pattern.set("requestStage", "Request");
  Json patterns = Json::empty_array();
  patterns.push_back(std::move(pattern));
  Json params = Json::empty_object();
  params.set("patterns", std::move(patterns));
  return params;
}

namespace {

std::string header_quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string brand_list(const std::vector<launch::BrandVersion>& brands) {
  std::string out;
  for (const auto& b : brands) {
    if (!out.empty()) out += ", ";
    out += header_quoted(b.brand) + ";v=" + header_quoted(b.version);
  }
  return out;
}

// The identity's value of one request header, or none when the guard leaves it alone.
std::optional<std::string> identity_value(std::string_view lower, const FingerprintGuardState& state) {
  if ((lower == "device-memory" || lower == "sec-ch-device-memory") && state.device_memory_header) {
    return *state.device_memory_header;
  }
  if (!state.override_user_agent) return std::nullopt;
  const auto& p = state.user_agent;
  if (lower == "user-agent") return p.user_agent;
  if (lower == "sec-ch-ua") return brand_list(p.brands);
  if (lower == "sec-ch-ua-full-version-list") return brand_list(p.full_version_list);
  if (lower == "sec-ch-ua-mobile") return "?0";
  if (lower == "sec-ch-ua-platform") return header_quoted(launch::client_hints_platform(p.os_family));
  if (lower == "sec-ch-ua-platform-version") return header_quoted(p.platform_version);
  if (lower == "sec-ch-ua-arch") return header_quoted(p.architecture);
  if (lower == "sec-ch-ua-bitness") return header_quoted(p.bitness);
  if (lower == "sec-ch-ua-model") return header_quoted(p.model);
  if (lower == "sec-ch-ua-wow64") return p.wow64 ? "?1" : "?0";
  if (lower == "sec-ch-ua-full-version") return header_quoted(p.full_version);
  if (lower == "sec-ch-ua-form-factors") return header_quoted("Desktop");
  return std::nullopt;
}

}  // namespace

std::optional<Json> identity_headers(const Json& headers, const FingerprintGuardState& state) {
  // Only documents are held.
  return replaced_headers(headers, RequestKind::Navigation,
                          [&](std::string_view lower) { return identity_value(lower, state); });
}

boost::asio::awaitable<void> release_held_request(CdpEvent event, std::shared_ptr<FingerprintGuardState> state,
                                                  cdp::Clock::duration limit) {
  auto paused = cdp::parse_json_text(event.params);
  if (!paused || !paused->is_object()) co_return;
  const std::string* id = cdp::string_of(paused->find("requestId"));
  if (id == nullptr) co_return;
  const std::string request_id = *id;
  const std::string* frame = cdp::string_of(paused->find("frameId"));
  const std::string frame_id = frame ? *frame : std::string();

  if (!frame_id.empty() && !state->is_protected(frame_id)) {
    // A main frame's id is its page's target id; other frames are held by their page's pause.
    // A target already reported attached has its type on record; only others need asking.
    std::optional<std::string> type = state->attached_type(frame_id);
    if (!type) {
      Json p = Json::empty_object();
      p.set("targetId", frame_id);
      auto info = co_await state->client->send_with_timeout("Target.getTargetInfo", std::move(p), limit);
      const Json* target = info ? info->find("targetInfo") : nullptr;
      if (const std::string* reported = target ? cdp::string_of(target->find("type")) : nullptr) type = *reported;
    }
    if (type == "page") {
      auto changes = state->protected_changes.subscribe();
      const auto deadline = cdp::Clock::now() + limit;
      while (!state->is_protected(frame_id)) {
        auto ready = co_await async::wait_any(deadline, changes);
        if (!ready) break;
        (void)changes.borrow_and_update();
      }
    }
  }

  // Every held first request leaves with the identity's headers, also one whose page was set up
  // between the request's start and its pause being seen: its headers were made before the
  // page's own override took effect.
  Json params = Json::empty_object();
  params.set("requestId", request_id);
  const Json* request = paused->find("request");
  const Json* headers = request ? request->find("headers") : nullptr;
  if (headers != nullptr) {
    if (auto list = identity_headers(*headers, *state)) params.set("headers", std::move(*list));
  }
  co_await continue_paused(state->client, "Fetch.continueRequest", std::move(params));
}

boost::asio::awaitable<void> resync_held_requests(std::shared_ptr<FingerprintGuardState> state) {
  std::vector<std::pair<std::string, Json>> batch;
  batch.emplace_back("Fetch.disable", Json::empty_object());
  batch.emplace_back("Fetch.enable", held_request_patterns());
  auto r = co_await state->client->send_batch(std::move(batch), kTargetCommandTimeout);
  (void)r;
}

}  // namespace brindlecrest::browser::guard
