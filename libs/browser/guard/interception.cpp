#include "browser/guard/interception.hpp"

#include <vector>

#include "browser/cdp/json_support.hpp"
#include "browser/guard/request_headers.hpp"
#include "browser/guard/spawn_util.hpp"
#include "browser/guard/target_setup.hpp"
#include "core/text.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace brindlecrest::browser::guard {

namespace log = core::log;
namespace async = core::async;

namespace {

bool is_memory_header(std::string_view lower) { return lower == "sec-ch-device-memory" || lower == "device-memory"; }

}  // namespace

std::optional<Json> continue_request_params(const Json& paused, std::string_view device_memory) {
  const std::string* id = cdp::string_of(paused.find("requestId"));
  if (id == nullptr) return std::nullopt;
  Json params = Json::empty_object();
  params.set("requestId", *id);
  const Json* request = paused.find("request");
  const Json* headers = request ? request->find("headers") : nullptr;
  if (headers == nullptr) return params;
  auto wanted = [&](std::string_view lower) -> std::optional<std::string> {
    if (is_memory_header(lower)) return std::string(device_memory);
    return std::nullopt;
  };
  auto list = replaced_headers(*headers, request_kind(paused), wanted);
  if (list) params.set("headers", std::move(*list));
  return params;
}

bool asks_for_memory_hints(const Json& paused) {
  const Json* headers = paused.find("responseHeaders");
  if (headers == nullptr || !headers->is_array()) return false;
  for (const auto& h : headers->array_items()) {
    const std::string* name = cdp::string_of(h.find("name"));
    if (name == nullptr || name->size() != 9 || core::ascii_lower(*name) != "accept-ch") continue;
    const std::string* value = cdp::string_of(h.find("value"));
    if (value != nullptr && core::ascii_lower(*value).find("device-memory") != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  auto rest = url.substr(sep + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of("*\\") != std::string_view::npos) return std::nullopt;
  return std::string(url.substr(0, sep + 3)) + std::string(authority);
}

boost::asio::awaitable<void> enable_fetch_on_session(std::shared_ptr<CdpClient> client, std::string session_id,
                                                     Json params) {
  auto session = client->with_session(std::move(session_id));
  auto r = co_await session->send_with_timeout("Fetch.enable", std::move(params), kTargetCommandTimeout);
  (void)r;
}

boost::asio::awaitable<void> continue_paused(std::shared_ptr<CdpClient> session, std::string method, Json params) {
  auto sent = co_await session->send_with_timeout(method, params, kTargetCommandTimeout);
  if (sent) co_return;
  log::debug(kGuardLogTarget, "Could not continue an intercepted request",
             {{"error", sent.error().display()}, {"method", method}});
  // Once more as it was, then unmodified: a paused request must never be left hanging.
  sent = co_await session->send_with_timeout(method, params, kTargetCommandTimeout);
  if (!sent && params.find("headers") != nullptr) {
    Json plain = Json::empty_object();
    plain.set("requestId", params.find("requestId") ? *params.find("requestId") : Json(nullptr));
    sent = co_await session->send_with_timeout(method, std::move(plain), kTargetCommandTimeout);
  }
  if (!sent) {
    log::debug(kGuardLogTarget, "Could not continue an intercepted request",
               {{"error", sent.error().display()}, {"method", method}});
  }
}

boost::asio::awaitable<void> handle_request_paused(CdpEvent event, std::shared_ptr<FingerprintGuardState> state) {
  if (!state->device_memory_header) co_return;
  auto paused = cdp::parse_json_text(event.params);
  if (!paused || !paused->is_object()) co_return;
  const std::string* id = cdp::string_of(paused->find("requestId"));
  if (id == nullptr) co_return;
  const std::string request_id = *id;
  auto session = state->client->with_session(event.session_id);

  std::string method;
  Json params = Json::empty_object();
  params.set("requestId", request_id);
  bool new_origin = false;
  const bool response_stage =
      paused->find("responseStatusCode") != nullptr || paused->find("responseErrorReason") != nullptr;
  if (!response_stage) {
    method = "Fetch.continueRequest";
    if (auto p = continue_request_params(*paused, *state->device_memory_header)) params = std::move(*p);
  } else {
    const Json* request = paused->find("request");
    const std::string* url = request ? cdp::string_of(request->find("url")) : nullptr;
    std::optional<std::string> origin;
    if (asks_for_memory_hints(*paused) && url != nullptr) origin = url_origin(*url);
    if (origin && state->add_memory_hint_origin(*origin)) {
      log::debug(kGuardLogTarget, "Origin asks for memory Client Hints; intercepting its requests",
                 {{"origin", *origin}});
      auto r = co_await session->send_with_timeout("Fetch.enable", fetch_enable_params(*state), kTargetCommandTimeout);
      (void)r;
      new_origin = true;
    }
    method = paused->find("responseErrorReason") != nullptr ? "Fetch.continueRequest" : "Fetch.continueResponse";
  }

  co_await continue_paused(session, method, std::move(params));

  if (new_origin) {
    Json patterns = fetch_enable_params(*state);
    std::vector<async::Task<void>> tasks;
    auto ex = co_await boost::asio::this_coro::executor;
    for (auto& other : state->intercepted_session_ids()) {
      if (other == event.session_id) continue;
      tasks.push_back(detail::spawn_task(ex, enable_fetch_on_session(state->client, other, patterns)));
    }
    for (auto& t : tasks) {
      auto r = co_await t.join();
      (void)r;
    }
  }
}

boost::asio::awaitable<void> resync_interception(std::shared_ptr<FingerprintGuardState> state) {
  for (auto& session_id : state->intercepted_session_ids()) {
    auto session = state->client->with_session(session_id);
    std::vector<std::pair<std::string, Json>> batch;
    batch.emplace_back("Fetch.disable", Json::empty_object());
    batch.emplace_back("Fetch.enable", fetch_enable_params(*state));
    auto r = co_await session->send_batch(std::move(batch), kTargetCommandTimeout);
    (void)r;
  }
}

}  // namespace brindlecrest::browser::guard
