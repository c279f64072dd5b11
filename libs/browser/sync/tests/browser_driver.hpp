#pragma once

// A real headless browser with one page, driven over DevTools as a person would drive it (the
// browser's own trusted input), for the synchronizer's browser tests and its benchmark.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/page.hpp"
#include "browser/sync/master_capture.hpp"
#include "browser/sync/session_manager.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "support/chromium.hpp"

namespace brindlecrest::browser::sync::testing {

// An X display (":N") for a browser to show its window on.
struct OnDisplay {
  std::string name;
};

class DrivenBrowser {
 public:
  // A browser of its own, killed with it.
  explicit DrivenBrowser(core::async::Runtime& runtime);
  // A browser of its own whose window shows on `display`.
  DrivenBrowser(core::async::Runtime& runtime, const OnDisplay& display);
  // The page of a browser someone else started (`existing` names its port and process).
  DrivenBrowser(core::async::Runtime& runtime, const cdp::CdpTarget& existing);
  ~DrivenBrowser();

  // False when the browser did not start or its page could not be reached.
  bool ready() const { return page_ != nullptr; }
  cdp::CdpTarget target() const { return target_; }
  pid_t pid() const { return static_cast<pid_t>(target_.pid.value_or(0)); }
  // Ends a browser of its own.
  void kill() {
    if (browser_) browser_->stop();
  }

  // Loads `url` and waits until the document has loaded (bounded).
  bool open(const std::string& url);
  // The page's value of `expression` (a JSON text it builds), parsed; none when it fails.
  std::optional<core::json::Value> json(const std::string& expression);
  // The same in another page of the browser, the first whose address ends with `url_suffix`
  // (a popup, say); none while there is no such page.
  std::optional<core::json::Value> json_in(const std::string& url_suffix, const std::string& expression);
  // The fixture's window.syncState().
  std::optional<core::json::Value> state() { return json("window.syncState()"); }
  std::optional<std::pair<double, double>> center_of(const std::string& id);
  // For a browser shown on a display: moves and sizes its window there, and where the centre of
  // an element is on that screen (no window manager frames the window).
  bool place_window(int left, int top, int width, int height);
  std::optional<std::pair<int, int>> screen_point_of(const std::string& id);

  // Trusted input on the page; each answers whether the browser took it.
  bool move(double x, double y);
  bool click(double x, double y);
  bool click(const std::string& id);
  // Lower-case letters, digits and spaces, as key-down, character and key-up each.
  bool type(const std::string& text);
  // A key without a character of its own ("Enter", "Backspace", "ArrowDown", ...).
  bool press(const std::string& key, const std::string& code, int key_code);
  bool wheel(double x, double y, double delta_y);

  std::shared_ptr<cdp::CdpClient> page() const { return page_; }

 private:
  bool send(std::string method, core::json::Value params);
  void connect();

  core::async::Runtime& runtime_;
  std::optional<brindlecrest::testing::DevToolsBrowser> browser_;
  cdp::CdpTarget target_;
  std::shared_ptr<cdp::CdpClient> page_;
};

// Publishes a capture's events on a session until they end, as the application's forwarder does.
core::async::Task<void> start_forwarding(core::async::Runtime& runtime, MasterCapture& capture,
                                         std::shared_ptr<SessionManager> session);

// The page at `path` of the synchronizer's fixtures, served on a loopback port.
class FixtureSite {
 public:
  FixtureSite();
  ~FixtureSite();
  std::string url(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlecrest::browser::sync::testing
