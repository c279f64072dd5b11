#include "browser_driver.hpp"

#include <thread>

#include "browser/cdp/json_support.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::browser::sync::testing {

namespace {

namespace asio = boost::asio;
using core::json::Value;
using Clock = std::chrono::steady_clock;

constexpr auto kLoadLimit = std::chrono::seconds(30);

}  // namespace

DrivenBrowser::DrivenBrowser(core::async::Runtime& runtime) : DrivenBrowser(runtime, OnDisplay{}) {}

DrivenBrowser::DrivenBrowser(core::async::Runtime& runtime, const OnDisplay& display) : runtime_(runtime) {
  // On a screen, as the launcher starts a profile's browser: a window that others cover still
  // counts as shown. Without it the browser hides a covered window's page, which then drops the
  // input repeated on it.
  std::vector<std::string> on_screen;
  if (!display.name.empty())
    on_screen = {"--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding"};
  browser_.emplace(std::chrono::seconds(30), display.name, on_screen);
  if (browser_->port() == 0) return;
  target_ = cdp::CdpTarget{static_cast<std::uint32_t>(browser_->pid()), nullptr, browser_->port()};
  connect();
}

DrivenBrowser::DrivenBrowser(core::async::Runtime& runtime, const cdp::CdpTarget& existing)
    : runtime_(runtime), target_{existing.pid, nullptr, existing.port} {
  connect();
}

void DrivenBrowser::connect() {
  if (!target_.port || !target_.pid) return;
  auto page = runtime_.block_on(
      [](std::uint16_t port, std::uint32_t pid) -> asio::awaitable<std::shared_ptr<cdp::CdpClient>> {
        auto target = co_await cdp::connect_page(port, pid, 40);
        if (!target) co_return nullptr;
        co_return target->client;
      }(*target_.port, *target_.pid));
  if (page) page_ = *page;
}

DrivenBrowser::~DrivenBrowser() {
  if (page_) page_->shutdown();
}

bool DrivenBrowser::send(std::string method, Value params) {
  if (!page_) return false;
  auto reply = runtime_.block_on(page_->send(std::move(method), std::move(params)));
  return reply && *reply;
}

bool DrivenBrowser::open(const std::string& url) {
  Value params = Value::empty_object();
  params.set("url", url);
  if (!send("Page.navigate", std::move(params))) return false;
  for (auto until = Clock::now() + kLoadLimit; Clock::now() < until;) {
    auto ready = json(
        "JSON.stringify(document.readyState === 'complete' && location.href === " +
        core::json::write_compact(Value(url)) + ")");
    if (ready && ready->as_bool() == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<Value> DrivenBrowser::json(const std::string& expression) {
  if (!page_) return std::nullopt;
  auto value = runtime_.block_on(cdp::evaluate(page_, expression));
  if (!value || !*value) return std::nullopt;
  const std::string* text = (**value).if_string();
  if (!text) return std::nullopt;
  return cdp::parse_json_text(*text);
}

std::optional<Value> DrivenBrowser::json_in(const std::string& url_suffix, const std::string& expression) {
  if (!target_.port) return std::nullopt;
  auto text = runtime_.block_on(
      [](std::uint16_t port, std::string suffix, std::string expression) -> asio::awaitable<std::optional<std::string>> {
        auto browser = co_await cdp::CdpClient::connect_browser(port, 3);
        if (!browser) co_return std::nullopt;
        std::optional<std::string> out;
        auto targets = co_await (*browser)->send("Target.getTargets", Value::empty_object());
        const auto* infos = targets ? targets->get_array("targetInfos") : nullptr;
        for (std::size_t i = 0; infos && i < infos->size() && !out; ++i) {
          const auto& info = (*infos)[i];
          if (info.get_string("type") != "page" || !info.get_string("url").value_or("").ends_with(suffix)) continue;
          Value attach = Value::empty_object();
          attach.set("targetId", std::string(info.get_string("targetId").value_or("")));
          attach.set("flatten", true);
          auto attached = co_await (*browser)->send("Target.attachToTarget", std::move(attach));
          if (!attached) break;
          auto value = co_await cdp::evaluate((*browser)->with_session(std::string(attached->get_string("sessionId").value_or(""))),
                                              expression);
          if (value && (*value).if_string()) out = std::string(*(*value).if_string());
          break;
        }
        (*browser)->shutdown();
        co_return out;
      }(*target_.port, url_suffix, expression));
  if (!text || !*text) return std::nullopt;
  return cdp::parse_json_text(**text);
}

std::optional<std::pair<double, double>> DrivenBrowser::center_of(const std::string& id) {
  auto at = json("window.centerOf(" + core::json::write_compact(Value(id)) + ")");
  if (!at) return std::nullopt;
  auto x = at->get_f64("x");
  auto y = at->get_f64("y");
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

bool DrivenBrowser::place_window(int left, int top, int width, int height) {
  if (!page_) return false;
  auto window = runtime_.block_on(page_->send("Browser.getWindowForTarget", Value::empty_object()));
  if (!window || !*window) return false;
  auto id = (**window).get_u64("windowId");
  if (!id) return false;
  Value bounds = Value::empty_object();
  bounds.set("left", left);
  bounds.set("top", top);
  bounds.set("width", width);
  bounds.set("height", height);
  Value p = Value::empty_object();
  p.set("windowId", *id);
  p.set("bounds", std::move(bounds));
  if (!send("Browser.setWindowBounds", std::move(p))) return false;
  // The window moves once the X server has done it, after the answer.
  const std::string placed = "JSON.stringify(screenX === " + std::to_string(left) + " && screenY === " +
                             std::to_string(top) + " && outerWidth === " + std::to_string(width) +
                             " && outerHeight === " + std::to_string(height) + ")";
  for (auto until = Clock::now() + kLoadLimit; Clock::now() < until;) {
    auto done = json(placed);
    if (done && done->as_bool() == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<std::pair<int, int>> DrivenBrowser::screen_point_of(const std::string& id) {
  // The browser's own frame (tabs and toolbar) is what the window holds above the page.
  auto at = json("(() => { const r = document.getElementById(" + core::json::write_compact(Value(id)) +
                 ").getBoundingClientRect(); return JSON.stringify({x: Math.round(screenX + (outerWidth - innerWidth) / 2"
                 " + r.left + r.width / 2), y: Math.round(screenY + outerHeight - innerHeight + r.top + r.height / 2)});"
                 " })()");
  if (!at) return std::nullopt;
  auto x = at->get_i64("x");
  auto y = at->get_i64("y");
  if (!x || !y) return std::nullopt;
  return std::make_pair(static_cast<int>(*x), static_cast<int>(*y));
}

bool DrivenBrowser::move(double x, double y) {
  Value p = Value::empty_object();
  p.set("type", "mouseMoved");
  p.set("x", x);
  p.set("y", y);
  return send("Input.dispatchMouseEvent", std::move(p));
}

bool DrivenBrowser::click(double x, double y) {
  if (!move(x, y)) return false;
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Value p = Value::empty_object();
    p.set("type", type);
    p.set("x", x);
    p.set("y", y);
    p.set("button", "left");
    p.set("buttons", std::string_view(type) == "mousePressed" ? 1 : 0);
    p.set("clickCount", 1);
    if (!send("Input.dispatchMouseEvent", std::move(p))) return false;
  }
  return true;
}

bool DrivenBrowser::click(const std::string& id) {
  auto at = center_of(id);
  return at && click(at->first, at->second);
}

bool DrivenBrowser::type(const std::string& text) {
  for (char c : text) {
    const std::string key(1, c);
    std::string code = c == ' ' ? "Space" : (c >= '0' && c <= '9') ? std::string("Digit") + c
                                                                   : std::string("Key") + char(c - 'a' + 'A');
    const int key_code = c == ' ' ? 32 : (c >= '0' && c <= '9') ? c : c - 'a' + 'A';
    for (const char* type : {"keyDown", "keyUp"}) {
      Value p = Value::empty_object();
      p.set("type", type);
      p.set("key", key);
      p.set("code", code);
      p.set("windowsVirtualKeyCode", key_code);
      if (std::string_view(type) == "keyDown") p.set("text", key);
      if (!send("Input.dispatchKeyEvent", std::move(p))) return false;
    }
  }
  return true;
}

bool DrivenBrowser::press(const std::string& key, const std::string& code, int key_code) {
  for (const char* type : {"keyDown", "keyUp"}) {
    Value p = Value::empty_object();
    const bool down = std::string_view(type) == "keyDown";
    p.set("type", down && key != "Enter" ? "rawKeyDown" : type);
    p.set("key", key);
    p.set("code", code);
    p.set("windowsVirtualKeyCode", key_code);
    if (down && key == "Enter") p.set("text", "\r");
    if (!send("Input.dispatchKeyEvent", std::move(p))) return false;
  }
  return true;
}

bool DrivenBrowser::wheel(double x, double y, double delta_y) {
  Value p = Value::empty_object();
  p.set("type", "mouseWheel");
  p.set("x", x);
  p.set("y", y);
  p.set("deltaX", 0);
  p.set("deltaY", delta_y);
  return send("Input.dispatchMouseEvent", std::move(p));
}

core::async::Task<void> start_forwarding(core::async::Runtime& runtime, MasterCapture& capture,
                                         std::shared_ptr<SessionManager> session) {
  auto events = capture.take_events();
  if (!events) return {};
  return runtime.spawn(forward_events(std::move(*events), std::move(session)));
}

struct FixtureSite::Impl {
  brindlecrest::testing::LoopbackHttpServer server{[](const std::string& request) {
    const auto start = request.find(' ');
    const auto end = start == std::string::npos ? start : request.find(' ', start + 1);
    if (end == std::string::npos) return brindlecrest::testing::LoopbackHttpServer::Response{.status = 404};
    std::string path = request.substr(start + 1, end - start - 1);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    if (path.find("..") != std::string::npos) return brindlecrest::testing::LoopbackHttpServer::Response{.status = 404};
    const std::string body = brindlecrest::testing::read_text(std::string(BC_SYNC_FIXTURES) + path);
    if (body.empty()) return brindlecrest::testing::LoopbackHttpServer::Response{.status = 404};
    return brindlecrest::testing::LoopbackHttpServer::Response{.body = body};
  }};
};

FixtureSite::FixtureSite() : impl_(std::make_unique<Impl>()) {}
FixtureSite::~FixtureSite() = default;
std::string FixtureSite::url(const std::string& path) const { return impl_->server.url(path); }

}  // namespace brindlecrest::browser::sync::testing
