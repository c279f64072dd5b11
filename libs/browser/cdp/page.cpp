#include "browser/cdp/page.hpp"

#include "browser/cdp/json_support.hpp"
#include "core/async/runtime.hpp"
#include "core/async/select.hpp"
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

namespace {

asio::awaitable<ReplyResult> send_owned(std::shared_ptr<CdpClient> client, std::string method, Json params) {
  co_return co_await client->send(std::move(method), std::move(params));
}

// The reply to a command already queued, under the client's command time-out from now.
asio::awaitable<ReplyResult> reply_owned(std::shared_ptr<CdpClient> client, CdpClient::Enqueued queued,
                                         std::string method) {
  const auto now = Clock::now();
  const auto limit = client->command_timeout();
  const auto deadline = limit > Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
  co_return co_await client->await_reply(queued, method, deadline);
}

Json capture_params() {
  Json params = Json::empty_object();
  params.set("format", Json("jpeg"));
  params.set("quality", Json(1));
  params.set("optimizeForSpeed", Json(true));
  return params;
}

// The page's base colour set and cleared again: a change on screen that nothing in the page sees,
// which ends a capture still waiting for something to draw.
asio::awaitable<void> redraw(const std::shared_ptr<CdpClient>& client) {
  Json tint = Json::empty_object();
  tint.set("r", Json(255));
  tint.set("g", Json(255));
  tint.set("b", Json(254));
  tint.set("a", Json(1));
  Json params = Json::empty_object();
  params.set("color", std::move(tint));
  (void)co_await client->send("Emulation.setDefaultBackgroundColorOverride", std::move(params));
  (void)co_await client->send("Emulation.setDefaultBackgroundColorOverride", Json::empty_object());
}

// A capture of a hidden page waits for something on it to change, which may never come: the
// base colour is changed and restored until it has drawn, a few times at most.
constexpr int kRedraws = 20;
constexpr auto kRedrawWait = std::chrono::milliseconds(100);

asio::awaitable<void> redraw_until_captured(const std::shared_ptr<CdpClient>& client,
                                            core::async::Task<ReplyResult>& shot) {
  for (int i = 0; i < kRedraws && !shot.is_finished(); ++i) {
    co_await redraw(client);
    (void)co_await core::async::wait_any(Clock::now() + kRedrawWait, shot);
  }
}

// The same off the caller's way, for a capture nobody waits for.
asio::awaitable<void> redraw_until_captured_owned(std::shared_ptr<CdpClient> client,
                                                  core::async::Task<ReplyResult> shot) {
  co_await redraw_until_captured(client, shot);
}

asio::awaitable<bool> page_hidden(const std::shared_ptr<CdpClient>& client) {
  auto state = co_await evaluate(client, "document.visibilityState");
  co_return state && state->as_string() == std::optional<std::string_view>("hidden");
}

asio::awaitable<ReplyResult> joined(core::async::Task<ReplyResult>& task) {
  auto result = co_await task.join();
  if (!result)
    co_return core::Err(BrowserError::connection("the command was not carried out: " + result.error().display()));
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<ReplyResult> send_drawn(const std::shared_ptr<CdpClient>& client, std::string method, Json params) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  // Queued first, so that the page has it before anything asked beside it.
  auto queued = co_await client->enqueue_command(method, std::move(params));
  if (!queued) co_return core::Err(std::move(queued).error());
  auto command = core::async::spawn(ex, reply_owned(client, std::move(*queued), std::move(method)));
  // Asked beside the command, so that a page in front waits for nothing more.
  const bool hidden = co_await page_hidden(client);
  while (hidden && !command.is_finished()) {
    // A capture keeps the page drawing until something changes on screen; one that outlasts the
    // command is ended by a change of our own, off the command's way.
    auto shot = core::async::spawn(ex, send_owned(client, "Page.captureScreenshot", capture_params()));
    (void)co_await core::async::wait_any(std::nullopt, command, shot);
    if (!shot.is_finished()) {
      core::async::spawn(ex, redraw_until_captured_owned(client, std::move(shot))).detach();
      break;
    }
    auto drawn = co_await shot.join();
    if (!drawn || !*drawn) break;  // a page that cannot be drawn answers in its own time
  }
  co_return co_await joined(command);
}

asio::awaitable<ReplyResult> capture_screenshot(const std::shared_ptr<CdpClient>& client, Json params) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto shot = core::async::spawn(ex, send_owned(client, "Page.captureScreenshot", std::move(params)));
  const bool hidden = co_await page_hidden(client);
  if (hidden) co_await redraw_until_captured(client, shot);
  co_return co_await joined(shot);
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
