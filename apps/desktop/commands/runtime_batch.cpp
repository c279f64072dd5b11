#include "desktop/commands/runtime_batch.hpp"

#include <chrono>
#include <utility>

#include "browser/cdp/page.hpp"
#include "core/async/join_all.hpp"
#include "core/async/timeout.hpp"
#include "core/json/value.hpp"
#include "core/text.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "desktop/commands/error.hpp"
#include "desktop/commands/runtime_stop.hpp"
#include "desktop/commands/runtime_launch.hpp"
#include "desktop/state/app_state.hpp"
#include "engine/challenge.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::runtime_cmd {

namespace {

constexpr auto kNavigateLimit = std::chrono::seconds(30);
constexpr std::uint32_t kLightFetchLimitMs = 10'000;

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

core::async::Task<storage::Result<std::vector<storage::ProfileRecord>>> read_profiles_job(storage::Database db,
                                                                                        std::vector<std::string> ids) {
  return core::async::spawn_blocking([db = std::move(db), ids = std::move(ids)] {
    return storage::ProfileRepository(db).get_profiles_by_ids(ids);
  });
}

core::async::Task<storage::Result<storage::ProfileRecord>> read_profile_job(storage::Database db, std::string id) {
  return core::async::spawn_blocking(
      [db = std::move(db), id = std::move(id)] { return storage::ProfileRepository(db).get_profile(id); });
}

boost::asio::awaitable<std::optional<std::string>> navigate_light(std::shared_ptr<AppState> state, std::string profile_id,
                                                                  std::string url, LightRecords light_records) {
  storage::ProfileRecord record;
  if (light_records) {
    auto it = light_records->find(profile_id);
    if (it == light_records->end()) co_return "Profile " + profile_id + " not found in database";
    record = it->second;
  } else {
    auto job = read_profile_job(state->services().db, profile_id);
    auto read = co_await job.join();
    if (!read) co_return "Profile record not found: " + commands::from_join_error(read.error()).message();
    if (!*read) co_return "Profile record not found: " + commands::from_storage_error(read->error()).message();
    record = std::move(*read).value();
  }
  engine::FetchRequest request;
  request.url = std::move(url);
  request.timeout_ms = kLightFetchLimitMs;
  auto page = co_await state->services().light_workers->fetch(record, std::move(request));
  if (!page) co_return "Light worker navigation failed: " + page.error().display();
  log_light_response(profile_id, *page);
  // As with a browser, a page that did not come is a failure, whatever answered in its place.
  if (page->challenge) {
    const std::string provider = page->challenge->provider.empty() ? std::string() : " (" + page->challenge->provider + ")";
    co_return "Navigation failed: challenge detected: " + std::string(engine::challenge_kind_name(page->challenge->kind)) +
        provider + " on " + page->url;
  }
  if (page->status >= 400) co_return "Navigation failed: HTTP status " + std::to_string(page->status);
  co_return std::nullopt;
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
                                                                             std::string profile_id, std::string url,
                                                                             LightRecords light_records) {
  const auto session = state->services().profiles->running(profile_id);
  if (!session) co_return std::string("Profile is not currently running");
  if (session->mode == dto::SessionMode::Light) co_return co_await navigate_light(state, std::move(profile_id), std::move(url), light_records);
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
                                                       std::string url, LightRecords light_records) {
  auto failure = co_await batch_navigate_on_profile(state, profile_id, std::move(url), std::move(light_records));
  co_return dto::BatchFailure{std::move(profile_id), failure.value_or(std::string())};
}

}  // namespace

boost::asio::awaitable<dto::BatchNavigateResult> batch_navigate(std::shared_ptr<AppState> state,
                                                                std::vector<std::string> profile_ids, std::string url) {
  std::vector<std::string> light_ids;
  for (const auto& id : profile_ids)
    if (state->services().profiles->mode_of(id) == dto::SessionMode::Light) light_ids.push_back(id);
  LightRecords light_records;
  if (!light_ids.empty()) {
    auto job = read_profiles_job(state->services().db, std::move(light_ids));
    auto read = co_await job.join();
    if (read && *read) {
      auto map = std::make_shared<std::map<std::string, storage::ProfileRecord, std::less<>>>();
      for (auto& record : **read) {
        auto key = record.id;
        map->emplace(std::move(key), std::move(record));
      }
      light_records = std::move(map);
    } else {
      core::log::warn(kRuntimeTarget,
                      "Failed to batch fetch light worker profiles from database; falling back to individual lookups");
    }
  }
  std::vector<boost::asio::awaitable<dto::BatchFailure>> steps;
  steps.reserve(profile_ids.size());
  for (auto& id : profile_ids) steps.push_back(navigate_one(state, std::move(id), url, light_records));
  dto::BatchNavigateResult result;
  // Every failure text is non-empty; an empty one marks success.
  for (auto& outcome : co_await core::async::join_all(std::move(steps))) {
    if (outcome.error.empty()) result.succeeded.push_back(std::move(outcome.profile_id));
    else result.failed.push_back(std::move(outcome));
  }
  co_return result;
}

}  // namespace brindlecrest::desktop::runtime_cmd
