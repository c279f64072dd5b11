#pragma once

// A real headless browser on the targeting fixture pages, served by two loopback servers so that
// one of the page's frames is cross-origin.

#include <memory>
#include <string>

#include "browser/cdp/cdp_client.hpp"
#include "core/json/value.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"

namespace brindlecrest::browser::targeting::testing {

class FixturePage {
 public:
  // Serves tests/fixtures/<folder>.
  explicit FixturePage(std::string folder = "targeting");
  // False when the browser could not be started or reached; the reason is in why().
  bool ready() const { return client_ != nullptr; }
  const std::string& why() const { return why_; }
  const std::shared_ptr<cdp::CdpClient>& client() const { return client_; }

  // Opens a fixture page of the first server and waits for its load (frames included).
  void open(const std::string& path);
  // The script's value; a failed evaluation throws.
  core::json::Value eval(const std::string& expression);
  std::string url(const std::string& path) const { return main_.url(path); }
  // The browser's debugging port, for a second client on the same page.
  std::uint16_t browser_port() const { return browser_ ? browser_->port() : 0; }
  pid_t browser_pid() const { return browser_ ? browser_->pid() : 0; }

 private:
  std::string folder_;
  brindlecrest::testing::LoopbackHttpServer cross_;
  brindlecrest::testing::LoopbackHttpServer main_;
  std::unique_ptr<brindlecrest::testing::DevToolsBrowser> browser_;
  std::shared_ptr<cdp::CdpClient> client_;
  std::string why_;
};

}  // namespace brindlecrest::browser::targeting::testing

// Skips the test when there is no browser; fails it when one is there but unusable.
#define BC_FIXTURE_PAGE(name)                       \
  BC_REQUIRE_CHROMIUM();                            \
  ::brindlecrest::browser::targeting::testing::FixturePage name; \
  ASSERT_TRUE(name.ready()) << name.why()

// The same on another fixture folder.
#define BC_FIXTURE_PAGE_IN(name, folder)                                   \
  BC_REQUIRE_CHROMIUM();                                                  \
  ::brindlecrest::browser::targeting::testing::FixturePage name(folder); \
  ASSERT_TRUE(name.ready()) << name.why()
