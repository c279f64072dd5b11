// The real browser opens the address the headless form prints, driven over DevTools: the
// embedded front end loads under its page policy without a violation, and a call made from the
// page through the bridge gets its reply.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/json/value.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "desktop/ipc/call.hpp"
#include "desktop/shell/bridge_server.hpp"
#include "support/chromium.hpp"
#include "support/same_json.hpp"

namespace brindlecrest::desktop {
namespace {

namespace cdp = browser::cdp;
using cdp::Json;

// Before any page script: every violation the page sees is kept where the test can read it.
constexpr std::string_view kWatchViolations = R"JS(
  window.__violations = [];
  document.addEventListener("securitypolicyviolation",
                            (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
)JS";

// A connection the policy must block: a local port that is not the bridge's.
constexpr std::string_view kBlockedAddress = "ws://127.0.0.1:9/";

constexpr std::array<const char*, 3> kDomains = {"Log.enable", "Runtime.enable", "Page.enable"};

struct Outcome {
  std::string failed;                     // the step that did not work
  std::string reply;                      // the bridge's answer to the page's call
  std::string page_violations;            // what the page saw, after the deliberate one
  std::vector<std::string> policy_lines;  // console lines about the policy, up to the deliberate one
};

std::string console_text(const cdp::CdpEvent& event) {
  auto params = core::json::parse(event.params);
  if (!params) return {};
  if (event.method == "Log.entryAdded") {
    if (const auto* entry = params->find("entry")) return std::string(entry->get_string("text").value_or(""));
  } else if (event.method == "Runtime.consoleAPICalled") {
    std::string text;
    if (const auto* args = params->find("args"); args && args->is_array())
      for (const auto& a : args->array_items()) text += std::string(a.get_string("value").value_or("")) + " ";
    return text;
  }
  return {};
}

boost::asio::awaitable<Outcome> drive(std::uint16_t devtools_port, std::uint32_t browser_pid, std::string address,
                                      std::string bridge_socket_url) {
  Outcome out;
  auto target = co_await cdp::connect_page(devtools_port, browser_pid, 40);
  if (!target) {
    out.failed = "connect: " + target.error().display();
    co_return out;
  }
  auto page = target->client;
  auto events = page->subscribe();
  // An index loop: g++ 12 cannot keep a range-for over an array in a coroutine frame.
  for (std::size_t i = 0; i < kDomains.size(); ++i) {
    const std::string method = kDomains[i];
    auto enabled = co_await page->send(method, Json::empty_object());
    if (!enabled) {
      out.failed = method + ": " + enabled.error().display();
      co_return out;
    }
  }
  // Named first, not made from the literal inside the co_await (g++ 12, core/async/runtime.hpp).
  std::string add_script = "Page.addScriptToEvaluateOnNewDocument";
  Json watch_source = Json::object({{"source", std::string(kWatchViolations)}});
  auto watch = co_await page->send(std::move(add_script), std::move(watch_source));
  if (!watch) {
    out.failed = "watch: " + watch.error().display();
    co_return out;
  }
  auto navigated = co_await cdp::navigate(page, address);
  if (!navigated) {
    out.failed = "navigate: " + navigated.error().display();
    co_return out;
  }
  std::string until_loaded =
      "new Promise((r) => document.readyState === 'complete' ? r(true) : addEventListener('load', () => r(true)))";
  auto loaded = co_await cdp::evaluate(page, std::move(until_loaded));
  if (!loaded) {
    out.failed = "load: " + loaded.error().display();
    co_return out;
  }

  // The call goes out from the page, under its policy, and the reply is awaited, not timed.
  const std::string call =
      "new Promise((resolve, reject) => {"
      "  const ws = new WebSocket(" +
      core::json::write_compact(Json(bridge_socket_url)) +
      ");"
      "  ws.onopen = () => ws.send(JSON.stringify({kind: 'invoke', id: 1, cmd: 'echo', args: {n: 42}}));"
      "  ws.onmessage = (m) => { const f = JSON.parse(m.data); if (f.kind === 'reply' && f.id === 1) {"
      "    ws.close(); resolve(JSON.stringify(f)); } };"
      "  ws.onerror = () => reject(new Error('the bridge connection failed'));"
      "})";
  auto reply = co_await cdp::evaluate(page, call);
  if (!reply) {
    out.failed = "call: " + reply.error().display();
    co_return out;
  }
  out.reply = reply->is_string() ? std::string(reply->string()) : core::json::write_compact(*reply);

  // The deliberate violation marks the end: any earlier one, in the page or on the console,
  // comes before it.
  const std::string blocked =
      "new Promise((resolve) => {"
      "  const seen = () => window.__violations.some((v) => v.includes('127.0.0.1:9'));"
      "  try { new WebSocket('" +
      std::string(kBlockedAddress) +
      "'); } catch (e) {}"
      "  const t = setInterval(() => { if (seen()) { clearInterval(t); resolve(window.__violations.join('|')); } }, "
      "10);"
      "})";
  auto violations = co_await cdp::evaluate(page, blocked);
  if (!violations || !violations->is_string()) {
    out.failed =
        "blocked connection: " + (violations ? core::json::write_compact(*violations) : violations.error().display());
    co_return out;
  }
  out.page_violations = std::string(violations->string());
  for (;;) {
    auto event = co_await core::async::with_timeout(std::chrono::seconds(30), events.recv());
    if (!event || !*event) {
      out.failed = "the console never reported the blocked connection";
      co_return out;
    }
    const std::string text = console_text(**event);
    if (text.find("Content Security Policy") == std::string::npos) continue;
    out.policy_lines.push_back(text);
    if (text.find(kBlockedAddress) != std::string::npos) break;
  }
  co_return out;
}

TEST(BridgeFrontEnd, TheEmbeddedPageLoadsUnderItsPolicyAndItsCallIsAnswered) {
  BC_REQUIRE_CHROMIUM();
  core::async::Runtime runtime;
  BridgeOptions options;
  options.secret = "0123456789abcdef";
  options.assets = embedded::embedded_files();
  // The page's own start-up calls find no such command; the test's echo is answered.
  auto server = BridgeServer::start(
      runtime, std::move(options),
      [](ipc::Call&& call) {
        if (call.command != "echo") return false;
        call.responder.resolve(call.payload.data);
        return true;
      },
      [] {});
  ASSERT_TRUE(server) << server.error().text;

  brindlecrest::testing::DevToolsBrowser browser;
  ASSERT_NE(browser.port(), 0) << "the browser did not report its DevTools port";
  const std::string socket_url =
      "ws://127.0.0.1:" + std::to_string((*server)->port()) + "/bridge?token=0123456789abcdef";
  auto outcome = runtime.block_on(
      drive(browser.port(), static_cast<std::uint32_t>(browser.pid()), (*server)->address(), socket_url));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed, "");
  EXPECT_TRUE(brindlecrest::testing::same_json(outcome->reply, R"({"kind":"reply","id":1,"ok":true,"data":{"n":42}})"));
  EXPECT_EQ(outcome->page_violations, "connect-src " + std::string(kBlockedAddress)) << outcome->page_violations;
  ASSERT_EQ(outcome->policy_lines.size(), 1u) << outcome->policy_lines.front();
  (void)runtime.block_on((*server)->stop_for(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace brindlecrest::desktop
