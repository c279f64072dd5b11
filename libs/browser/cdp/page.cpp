#include "browser/cdp/page.hpp"

#include "browser/cdp/json_support.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::cdp {

namespace asio = boost::asio;

asio::awaitable<core::Result<CdpTarget, BrowserError>> connect_page(std::uint16_t port, std::uint32_t expected_pid,
                                                                    std::uint32_t attempts, DiscoveryOptions options,
                                                                    std::set<std::string> skip) {
  auto owned = co_await CdpClient::connect_owned_browser(port, expected_pid, options);
  if (!owned) co_return core::Err(std::move(owned).error());
  auto discovering = CdpClient::discover_page_target(port, attempts, options, std::move(skip));
  auto page = co_await std::move(discovering);
  if (!page) co_return core::Err(std::move(page).error());
  co_return CdpTarget{expected_pid, std::move(*page), port};
}

asio::awaitable<ReplyResult> send_command(const std::shared_ptr<CdpClient>& client, std::string method, Json params) {
  co_return co_await client->send(std::move(method), std::move(params));
}

std::optional<std::string> navigation_error_text(const Json& reply) {
  if (reply.get_bool("isDownload") == true) return std::nullopt;
  const std::string* text = string_of(member(reply, "errorText"));
  if (!text || text->empty() || *text == "net::ERR_ABORTED") return std::nullopt;
  return *text;
}

asio::awaitable<core::Result<void, BrowserError>> navigate(const std::shared_ptr<CdpClient>& client, std::string url,
                                                           NavigationCheck check) {
  // Built step by step, no initializer list (g++ 12, core/async/runtime.hpp).
  Json params = Json::empty_object();
  params.set("url", Json(url));
  auto reply = co_await client->send("Page.navigate", std::move(params));
  if (!reply) co_return core::Err(std::move(reply).error());
  if (check == NavigationCheck::kBrowserError) {
    if (auto error = navigation_error_text(*reply))
      co_return core::Err(BrowserError::navigation(std::move(url), *error));
  }
  co_return core::Ok;
}

asio::awaitable<ReplyResult> evaluate(const std::shared_ptr<CdpClient>& client, std::string expression) {
  Json params = Json::empty_object();
  params.set("awaitPromise", Json(true));
  params.set("expression", Json(std::move(expression)));
  params.set("returnByValue", Json(true));
  auto reply = co_await client->send("Runtime.evaluate", std::move(params));
  if (!reply) co_return reply;
  const Json* result = member(*reply, "result");
  const Json* value = result ? member(*result, "value") : nullptr;
  co_return value ? ReplyResult(*value) : ReplyResult(Json());
}

std::optional<std::string> evaluate_value(const Json* reply, std::string_view name) {
  if (!reply) return std::nullopt;
  const Json* result = member(*reply, "result");
  const Json* value = result ? member(*result, "value") : nullptr;
  const std::string* text = value ? string_of(member(*value, name)) : nullptr;
  if (!text || core::is_blank(*text)) return std::nullopt;
  return *text;
}

std::optional<std::string> exception_message(const Json& reply) {
  const Json* details = member(reply, "exceptionDetails");
  if (!details) return std::nullopt;
  if (const Json* exception = member(*details, "exception")) {
    const Json* description = member(*exception, "description");
    if (!description) description = member(*exception, "value");
    if (description) {
      if (const std::string* text = string_of(description)) return *text;
      return write_compact(*description);
    }
  }
  if (const std::string* text = string_of(member(*details, "text"))) return *text;
  return std::string("unknown JavaScript exception");
}

void collect_frame_ids(const Json& root, std::vector<std::string>& out) {
  // Depth first, parents before children, without recursion: page trees come from outside.
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* node = stack.back();
    stack.pop_back();
    if (const Json* frame = member(*node, "frame")) {
      if (const std::string* id = string_of(member(*frame, "id"))) out.push_back(*id);
    }
    if (auto children = array_of(member(*node, "childFrames"))) {
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    }
  }
}

asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> browser_for_target(const CdpTarget& target,
                                                                                           DiscoveryOptions options) {
  if (!target.port || !target.pid)
    co_return core::Err(BrowserError::target_not_found("the page handle carries no debug port or process id"));
  const auto port = *target.port;
  const auto pid = *target.pid;
  auto owned = co_await CdpClient::connect_owned_browser(port, pid, options);
  if (!owned) co_return core::Err(std::move(owned).error());
  co_return co_await CdpClient::connect_browser(port, 3, options);
}

}  // namespace brindlecrest::browser::cdp
