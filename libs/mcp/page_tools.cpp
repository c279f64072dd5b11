#include "mcp/page_tools.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/agent/guard.hpp"
#include "app/agent/page_driver.hpp"
#include "browser/cdp/page.hpp"
#include "browser/macro/mouse_actions.hpp"
#include "browser/targeting/field_typing.hpp"
#include "browser/targeting/typing.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "mcp/args.hpp"
#include "mcp/protocol.hpp"
#include "mcp/router.hpp"
#include "proto/variable_scopes.hpp"

namespace brindlecrest::mcp::tools {

namespace json = core::json;
using browser::page_snapshot::PageSnapshot;
using Client = std::shared_ptr<browser::cdp::CdpClient>;

namespace {

// The page the assistant sees is the agent's view of it: the page driver's snapshot limits and
// readiness budget.
constexpr app::agent::CdpBrowser::Limits kDriverLimits{};
constexpr std::uint64_t kSnapshotElements = kDriverLimits.snapshot_elements;
constexpr std::uint64_t kSnapshotText = kDriverLimits.snapshot_text;
constexpr std::uint32_t kDiscoveryAttempts = 4;
constexpr auto kSettleBudgetMs = kDriverLimits.settle_poll.count();

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

core::Result<std::string, ToolFailure> selector_target(const json::Object& args) {
  auto sel = required_str(args, "selector");
  if (!sel) return sel;
  std::string t = trim(*sel);
  if (t.empty()) return fail("selector must be a non-empty CSS selector");
  if (scalar_count(t) > kMaxSelectorChars)
    return fail("selector is longer than " + std::to_string(kMaxSelectorChars) + " characters");
  return t;
}

json::Value element_results(const std::vector<browser::page_snapshot::SnapshotElement>& elements) {
  json::Value out = json::Value::empty_array();
  for (const auto& e : elements)
    out.push_back(json::Value::object({{"checked", e.checked},
                                       {"disabled", e.disabled},
                                       {"filled", e.filled},
                                       {"href", e.href},
                                       {"in_viewport", e.in_viewport},
                                       {"kind", e.kind},
                                       {"label", e.label},
                                       {"name", e.name},
                                       {"placeholder", e.placeholder},
                                       {"ref", e.ref_id},
                                       {"secret", e.secret},
                                       {"selector", e.selector},
                                       {"tag", e.tag}}));
  return out;
}

}  // namespace

boost::asio::awaitable<core::Result<Client, ToolFailure>> connect_page_of(std::filesystem::path data_dir,
                                                                          std::string profile_id, bool busy_check) {
  auto find = find_published_browser(std::move(data_dir), profile_id);
  auto found = co_await std::move(find);
  if (!found) co_return core::Err(found.error());
  if (busy_check && found->driver) co_return core::Err(ToolFailure{busy_message(profile_id, *found->driver)});
  if (!found->pid) co_return core::Err(ToolFailure{not_running_message(profile_id)});
  auto aw = browser::cdp::connect_page(found->debug_port, *found->pid, kDiscoveryAttempts);
  auto target = co_await std::move(aw);
  if (!target) {
    core::log::debug(kToolsTarget, "The debugging port of a published browser does not answer",
                     {{"profile_id", profile_id}, {"error", target.error().display()}});
    co_return core::Err(ToolFailure{not_running_message(profile_id)});
  }
  co_return target->client;
}

namespace {

boost::asio::awaitable<core::Result<PageSnapshot, ToolFailure>> read_page(Client client, std::string profile_id) {
  auto aw = PageSnapshot::capture(std::move(client), kSnapshotElements, kSnapshotText);
  auto snap = co_await std::move(aw);
  if (!snap)
    co_return core::Err(
        ToolFailure{"Failed to read the page of profile '" + profile_id + "': " + snap.error().display()});
  co_return std::move(*snap);
}

// Waits in the page for its load to finish, within the budget; a page that never finishes
// loading is read as it is then.
boost::asio::awaitable<core::Result<void, ToolFailure>> settle_page(Client client, std::string profile_id) {
  const std::string script =
      "new Promise(r => { if (document.readyState === 'complete') return r(true); "
      "addEventListener('load', () => r(true), {once: true}); setTimeout(() => r(false), " +
      std::to_string(kSettleBudgetMs) + "); })";
  auto aw = browser::cdp::evaluate(client, script);
  auto r = co_await std::move(aw);
  if (!r)
    co_return core::Err(
        ToolFailure{"The page of profile '" + profile_id + "' did not settle: " + r.error().display()});
  co_return core::Ok;
}

ToolOutcome page_answer(std::string_view profile_id, const PageSnapshot& snap, json::Value extra) {
  extra.set("page", page_result(profile_id, snap));
  return answer_untrusted(std::move(extra), "page of profile " + std::string(profile_id));
}

boost::asio::awaitable<core::Result<void, browser::BrowserError>> perform(Client client, PageAction action) {
  using K = PageAction::Kind;
  switch (action.kind) {
    // The target is named here: the awaitables keep a reference to it until they finish.
    case K::Click: {
      const proto::TriSelector target{action.selector, {}, {}};
      auto aw = browser::macro::mouse_action(client, target, 1);
      auto r = co_await std::move(aw);
      if (!r) co_return core::Err(r.error());
      co_return core::Ok;
    }
    case K::Hover: {
      const std::optional<proto::TriSelector> target = proto::TriSelector{action.selector, {}, {}};
      auto aw = browser::macro::move_to_target(client, target);
      auto r = co_await std::move(aw);
      if (!r) co_return core::Err(r.error());
      co_return core::Ok;
    }
    case K::Type: {
      const proto::VariableScopes scopes;
      const std::optional<proto::SelectorConfig> selector = proto::SelectorConfig{action.selector, {}, {}};
      auto aw = browser::targeting::type_into_field(1.5, client, action.text, scopes, selector, kTypingDelayMs, true);
      auto r = co_await std::move(aw);
      if (!r) co_return core::Err(r.error());
      co_return core::Ok;
    }
    case K::Scroll: {
      json::Value params = json::Value::object(
          {{"type", "mouseWheel"}, {"x", 200}, {"y", 200}, {"deltaX", 0}, {"deltaY", action.delta_y}});
      auto aw = browser::cdp::send_command(client, "Input.dispatchMouseEvent", std::move(params));
      auto r = co_await std::move(aw);
      if (!r) co_return core::Err(r.error());
      co_return core::Ok;
    }
    case K::Wait: {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(action.ms));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return core::Ok;
    }
  }
  co_return core::Ok;
}

}  // namespace

std::size_t max_typed_chars_per_call() {
  std::size_t n = 0;
  while (browser::targeting::expected_typing_time(n + 1, kTypingDelayMs) <= kMaxActionTime) ++n;
  return n;
}

std::string_view PageAction::name() const {
  switch (kind) {
    case Kind::Click: return "click";
    case Kind::Hover: return "hover";
    case Kind::Type: return "type";
    case Kind::Scroll: return "scroll";
    case Kind::Wait: return "wait";
  }
  return "click";
}

core::Result<PageAction, ToolFailure> parse_page_action(const json::Object& args) {
  auto type = required_str(args, "action_type");
  if (!type) return core::Err(type.error());
  PageAction a;
  if (*type == "click" || *type == "hover" || *type == "type") {
    a.kind = *type == "click" ? PageAction::Kind::Click
             : *type == "hover" ? PageAction::Kind::Hover
                                : PageAction::Kind::Type;
    auto sel = selector_target(args);
    if (!sel) return core::Err(sel.error());
    a.selector = std::move(*sel);
    if (a.kind == PageAction::Kind::Type) {
      auto text = required_str(args, "text");
      if (!text) return core::Err(text.error());
      const std::size_t chars = scalar_count(*text);
      if (chars > kMaxTypedChars)
        return fail("text is longer than " + std::to_string(kMaxTypedChars) + " characters");
      if (browser::targeting::expected_typing_time(chars, kTypingDelayMs) > kMaxActionTime) {
        const auto seconds = browser::targeting::expected_typing_time(chars, kTypingDelayMs).count() / 1000;
        return fail("Typing " + std::to_string(chars) + " characters takes about " + std::to_string(seconds) +
                    " s, and a call must end within the " + std::to_string(kClientCallTimeout.count() / 1000) +
                    " s a client waits for it: type at most " + std::to_string(max_typed_chars_per_call()) +
                    " characters per call, and the rest in further calls.");
      }
      a.text = std::move(*text);
    }
    return a;
  }
  if (*type == "scroll") {
    const auto* d = args.find("delta_y");
    const auto v = d ? d->as_f64() : std::nullopt;
    if (!v) return fail("Missing or invalid number parameter: delta_y");
    if (*v == 0 || !std::isfinite(*v) || std::fabs(*v) > kMaxScrollPixels)
      return fail("delta_y must be a non-zero number of pixels, at most 10000 in either direction");
    a.kind = PageAction::Kind::Scroll;
    a.delta_y = *v;
    return a;
  }
  if (*type == "wait") {
    auto ms = required_u64(args, "ms");
    if (!ms) return core::Err(ms.error());
    if (*ms == 0 || *ms > kMaxWaitMs) return fail("ms must be between 1 and " + std::to_string(kMaxWaitMs));
    a.kind = PageAction::Kind::Wait;
    a.ms = *ms;
    return a;
  }
  return fail("Unknown action_type '" + *type + "'. Use one of: click, type, hover, scroll, wait.");
}

std::optional<std::string> check_navigation_url(std::string_view trimmed) {
  if (trimmed.starts_with("{{"))
    return "Invalid URL: parameter placeholders are not accepted, give the address itself.";
  if (auto reason = app::agent::guard::check_url(trimmed)) return "Invalid URL: " + *reason + ".";
  return std::nullopt;
}

json::Value page_result(std::string_view profile_id, const PageSnapshot& snapshot) {
  return json::Value::object({{"elements", element_results(snapshot.elements)},
                              {"profile_id", profile_id},
                              {"text", snapshot.text},
                              {"title", snapshot.title},
                              {"truncated", snapshot.truncated},
                              {"url", snapshot.url}});
}

boost::asio::awaitable<ToolOutcome> inspect_page(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  auto c = connect_page_of(std::move(data_dir), *id, false);
  auto client = co_await std::move(c);
  if (!client) co_return core::Err(client.error());
  auto r = read_page(*client, *id);
  auto snap = co_await std::move(r);
  if (!snap) co_return core::Err(snap.error());
  co_return answer_untrusted(page_result(*id, *snap), "page of profile " + *id);
}

boost::asio::awaitable<ToolOutcome> navigate_page(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  auto url_arg = required_str(**args, "url");
  if (!url_arg) co_return core::Err(url_arg.error());
  const std::string url = trim(*url_arg);
  if (auto refused = check_navigation_url(url)) co_return fail(*refused);
  auto c = connect_page_of(std::move(data_dir), *id, true);
  auto client = co_await std::move(c);
  if (!client) co_return core::Err(client.error());
  auto nav = browser::cdp::navigate(*client, url);
  if (auto done = co_await std::move(nav); !done)
    co_return fail("Navigation to the URL failed on profile '" + *id + "': " + done.error().display());
  auto s = settle_page(*client, *id);
  if (auto settled = co_await std::move(s); !settled) co_return core::Err(settled.error());
  auto r = read_page(*client, *id);
  auto snap = co_await std::move(r);
  if (!snap) co_return core::Err(snap.error());
  co_return page_answer(*id, *snap, json::Value::object({{"status", "navigated"}, {"url", snap->url}}));
}

boost::asio::awaitable<ToolOutcome> execute_page_action(json::Value arguments, std::filesystem::path data_dir) {
  auto args = args_object(arguments);
  if (!args) co_return core::Err(args.error());
  auto id = required_id(**args, "profile_id");
  if (!id) co_return core::Err(id.error());
  auto action = parse_page_action(**args);
  if (!action) co_return core::Err(action.error());
  auto c = connect_page_of(std::move(data_dir), *id, true);
  auto client = co_await std::move(c);
  if (!client) co_return core::Err(client.error());
  auto p = perform(*client, *action);
  if (auto done = co_await std::move(p); !done)
    co_return fail("Action '" + std::string(action->name()) + "' failed on profile '" + *id +
                   "': " + done.error().display());
  auto s = settle_page(*client, *id);
  if (auto settled = co_await std::move(s); !settled) co_return core::Err(settled.error());
  auto r = read_page(*client, *id);
  auto snap = co_await std::move(r);
  if (!snap) co_return core::Err(snap.error());
  co_return page_answer(*id, *snap, json::Value::object({{"action", action->name()}, {"status", "done"}}));
}

}  // namespace brindlecrest::mcp::tools
