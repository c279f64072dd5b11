#include "desktop/services/profiles/profile_runtime_service.hpp"

#include <chrono>
#include <utility>

#include "browser/cdp/page.hpp"
#include "core/async/join_all.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "desktop/errors/texts.hpp"
#include "desktop/services/profiles/launch_rules.hpp"
#include "desktop/services/profiles/light_worker.hpp"
#include "desktop/services/profiles/profile_pages.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"
#include "engine/challenge.hpp"
#include "storage/profile_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

constexpr auto kNavigateLimit = std::chrono::seconds(30);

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

}  // namespace

boost::asio::awaitable<std::optional<std::string>> ProfileRuntimeService::navigate_light(std::string profile_id,
                                                                                        std::string url,
                                                                                        LightRecords light_records) {
  const auto began = core::async::Clock::now();
  storage::ProfileRecord record;
  if (light_records) {
    auto it = light_records->find(profile_id);
    if (it == light_records->end()) co_return "Profile " + profile_id + " not found in database";
    record = it->second;
  } else {
    auto job = read_profile_job(deps_.db, profile_id);
    auto read = co_await job.join();
    if (!read) co_return "Profile record not found: " + std::string(errors::kTaskJoinError) + read.error().display();
    if (!*read) co_return "Profile record not found: " + read->error().display();
    record = std::move(*read).value();
  }
  engine::FetchRequest request;
  request.url = std::move(url);
  request.timeout_ms = kLightFetchLimitMs;
  const auto read = core::async::Clock::now();
  auto page = co_await deps_.light_workers->fetch(record, std::move(request));
  const auto fetched = core::async::Clock::now();
  if (!page) co_return "Light worker navigation failed: " + page.error().display();
  log_light_response(profile_id, *page);
  const auto stage_ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  core::log::debug(kRuntimeTarget, "Light navigation stage timings",
                   {{"profile_id", profile_id},
                    {"record_ms", stage_ms(began, read)},
                    {"fetch_ms", stage_ms(read, fetched)},
                    {"log_ms", stage_ms(fetched, core::async::Clock::now())}});
  // As with a browser, a page that did not come is a failure, whatever answered in its place.
  if (page->challenge) {
    const std::string provider = page->challenge->provider.empty() ? std::string() : " (" + page->challenge->provider + ")";
    co_return "Navigation failed: challenge detected: " + std::string(engine::challenge_kind_name(page->challenge->kind)) +
        provider + " on " + page->url;
  }
  if (page->status >= 400) co_return "Navigation failed: HTTP status " + std::to_string(page->status);
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> ProfileRuntimeService::navigate(std::string profile_id,
                                                                                  std::string url,
                                                                                  LightRecords light_records) {
  const auto session = deps_.profiles->running(profile_id);
  if (!session) co_return std::string("Profile is not currently running");
  if (session->mode == dto::SessionMode::Light) {
    auto light = navigate_light(std::move(profile_id), std::move(url), std::move(light_records));
    co_return co_await std::move(light);
  }
  auto connecting = deps_.pages->connect(profile_id);
  auto page = co_await std::move(connecting);
  // The page service's refusal text, as the command's error carries it.
  if (!page) co_return page.error().display();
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

boost::asio::awaitable<dto::BatchFailure> ProfileRuntimeService::navigate_one(std::string profile_id, std::string url,
                                                                              LightRecords light_records) {
  auto navigating = navigate(profile_id, std::move(url), std::move(light_records));
  auto failure = co_await std::move(navigating);
  co_return dto::BatchFailure{std::move(profile_id), failure.value_or(std::string())};
}

boost::asio::awaitable<dto::BatchNavigateResult> ProfileRuntimeService::batch_navigate(
    std::vector<std::string> profile_ids, std::string url) {
  const auto began = core::async::Clock::now();
  std::vector<std::string> light_ids;
  for (const auto& id : profile_ids)
    if (deps_.profiles->mode_of(id) == dto::SessionMode::Light) light_ids.push_back(id);
  LightRecords light_records;
  if (!light_ids.empty()) {
    auto job = read_profiles_job(deps_.db, std::move(light_ids));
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
  const auto read = core::async::Clock::now();
  std::vector<boost::asio::awaitable<dto::BatchFailure>> steps;
  steps.reserve(profile_ids.size());
  for (auto& id : profile_ids) steps.push_back(navigate_one(std::move(id), url, light_records));
  dto::BatchNavigateResult result;
  // Every failure text is non-empty; an empty one marks success.
  for (auto& outcome : co_await core::async::join_all(std::move(steps))) {
    if (outcome.error.empty()) result.succeeded.push_back(std::move(outcome.profile_id));
    else result.failed.push_back(std::move(outcome));
  }
  const auto stage_ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
  core::log::debug(kRuntimeTarget, "Batch navigation stage timings",
                   {{"profiles", static_cast<std::uint64_t>(result.succeeded.size() + result.failed.size())},
                    {"records_ms", stage_ms(began, read)},
                    {"navigations_ms", stage_ms(read, core::async::Clock::now())}});
  co_return result;
}

}  // namespace brindlecrest::desktop::services
