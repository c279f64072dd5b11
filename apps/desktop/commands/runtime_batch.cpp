#include "desktop/commands/runtime_batch.hpp"

#include <chrono>
#include <utility>

#include "browser/cdp/page.hpp"
#include "core/async/join_all.hpp"
#include "core/async/timeout.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "desktop/commands/runtime_launch.hpp"
#include "desktop/state/app_state.hpp"

namespace brindlecrest::desktop::runtime_cmd {

namespace {

constexpr auto kNavigateLimit = std::chrono::seconds(30);

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Waits for the main document's response of the navigation `loader_id`; its HTTP status, or
// none when the browser closes the connection or the deadline passes first.
boost::asio::awaitable<std::optional<std::int64_t>> document_status(browser::cdp::EventReceiver& events,
                                                                    const std::string& loader_id,
                                                                    core::async::Clock::time_point deadline) {
  for (;;) {
    auto next = co_await core::async::with_deadline(deadline, events.recv());
    if (!next) co_return std::nullopt;
    if (!*next) {
      if (next->error().lagged()) continue;
      co_return std::nullopt;
    }
    const browser::cdp::CdpEvent& event = **next;
    if (event.method != "Network.responseReceived") continue;
    auto params = core::json::parse(event.params);
    if (!params || params->get_string("loaderId") != loader_id || params->get_string("type") != "Document") continue;
    const auto* response = params->find("response");
    if (response == nullptr) continue;
    const auto* status = response->find("status");
    if (status == nullptr) co_return std::nullopt;
    if (status->is_u64()) co_return static_cast<std::int64_t>(status->u64_value());
    if (status->is_i64()) co_return status->i64_value();
    if (status->is_f64()) co_return static_cast<std::int64_t>(status->f64_value());
    co_return std::nullopt;
  }
}

}  // namespace

core::Result<std::string, dto::AppErrorDto> normalize_batch_url(std::string_view url) {
  const std::string_view trimmed = core::trim_white_space(url);
  if (trimmed.empty()) return core::Err(dto::AppErrorDto::invalid_input("URL cannot be empty"));
  if (starts_with_ignore_case(trimmed, "http://") || starts_with_ignore_case(trimmed, "https://") ||
      starts_with_ignore_case(trimmed, "about:")) {
    return std::string(trimmed);
  }
  return "https://" + std::string(trimmed);
}

boost::asio::awaitable<std::optional<std::string>> batch_navigate_on_profile(std::shared_ptr<AppState> state,
                                                                             std::string profile_id, std::string url) {
  const auto session = state->profile_runtime.running(profile_id);
  if (!session) co_return std::string("Profile is not currently running");
  if (session->mode == "light") {
    co_return std::string("Light worker navigation failed: light mode is not available in this build");
  }
  auto page = co_await connect_profile_page(state, profile_id);
  if (!page) co_return page.error().message();
  const auto client = std::move(*page);
  const auto deadline = core::async::Clock::now() + kNavigateLimit;
  auto events = client->subscribe();
  std::optional<std::string> failure;
  auto network =
      co_await client->send_with_timeout("Network.enable", core::json::Value::empty_object(), kNavigateLimit);
  core::json::Value params = core::json::Value::empty_object();
  params.set("url", core::json::Value(url));
  auto reply = co_await client->send_with_timeout("Page.navigate", std::move(params), kNavigateLimit);
  if (!reply) {
    failure = "CDP Page.navigate failed: " + reply.error().display();
  } else if (auto error = browser::cdp::navigation_error_text(*reply)) {
    failure = "Navigation failed: " + *error;
  } else if (auto loader = reply->get_string("loaderId"); loader && network) {
    const auto status = co_await document_status(events, std::string(*loader), deadline);
    if (status && *status >= 400) failure = "Navigation failed: HTTP status " + std::to_string(*status);
  }
  co_return failure;
}

namespace {

boost::asio::awaitable<dto::BatchFailure> navigate_one(std::shared_ptr<AppState> state, std::string profile_id,
                                                       std::string url) {
  auto failure = co_await batch_navigate_on_profile(state, profile_id, std::move(url));
  co_return dto::BatchFailure{std::move(profile_id), failure.value_or(std::string())};
}

}  // namespace

boost::asio::awaitable<dto::BatchNavigateResult> batch_navigate(std::shared_ptr<AppState> state,
                                                                std::vector<std::string> profile_ids, std::string url) {
  std::vector<boost::asio::awaitable<dto::BatchFailure>> steps;
  steps.reserve(profile_ids.size());
  for (auto& id : profile_ids) steps.push_back(navigate_one(state, std::move(id), url));
  dto::BatchNavigateResult result;
  // Every failure text is non-empty; an empty one marks success.
  for (auto& outcome : co_await core::async::join_all(std::move(steps))) {
    if (outcome.error.empty()) result.succeeded.push_back(std::move(outcome.profile_id));
    else result.failed.push_back(std::move(outcome));
  }
  co_return result;
}

}  // namespace brindlecrest::desktop::runtime_cmd
