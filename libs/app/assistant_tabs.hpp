#pragma once

// The assistant's tabs in one profile's browser: the tabs an outside assistant works in (through a
// tool server's page tools, or a workflow or macro the tool server wrote) and every tab opened from
// one of them, each held to the assistant's address rule (assistant_fence.hpp) from before it
// loads anything until it closes, between calls and runs too. They are recorded in the browser's
// entry of the registry of running browsers, so that every process takes them alike: the desktop
// and each tool server fence the ones they work with, with this one implementation. The tabs of
// the person using the profile are never held, judged, driven or closed here.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/document_fence.hpp"
#include "core/async/semaphore.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace brindlecrest::app {

// The browser of one profile, as the registry names it.
struct TabsBrowser {
  std::string profile_id;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  storage::Database db;
};

// A tab of the assistant's and the fence that holds it (and the tabs opened from it).
struct FencedTab {
  std::string target_id;
  std::shared_ptr<browser::cdp::DocumentFence> fence;
};

class AssistantTabs : public std::enable_shared_from_this<AssistantTabs> {
 public:
  // The one keeper of this process for that browser (the browser's port and process name it).
  static std::shared_ptr<AssistantTabs> of(const TabsBrowser& browser);
  // Closes the fences of every keeper of this process; the tabs stay. For a process that leaves.
  static void close_all();
  // The keepers of this process, for one that leaves (close_opened).
  static std::vector<std::shared_ptr<AssistantTabs>> all();

  AssistantTabs(const AssistantTabs&) = delete;
  AssistantTabs& operator=(const AssistantTabs&) = delete;

  // The newest tab the assistant opened in this browser that is still there, fenced here from
  // now on; none when there is none. Recorded tabs the browser no longer has are forgotten.
  boost::asio::awaitable<core::Result<std::optional<FencedTab>, browser::BrowserError>> current();
  // A new tab of the assistant's, behind the person's own (in the background), fenced before it
  // loads anything and recorded. A tab that cannot be fenced is closed again.
  boost::asio::awaitable<core::Result<FencedTab, browser::BrowserError>> open();
  // Fences the recorded tab `target_id` here from now on (another process opened it); a target
  // that is no tab of the assistant's is refused.
  boost::asio::awaitable<core::Result<FencedTab, browser::BrowserError>> keep(std::string target_id);
  // Closes the tabs this keeper opened that nobody else took in their care (entrusted), before
  // its process leaves: none is left unfenced after it.
  boost::asio::awaitable<void> close_opened();
  // Closes one tab this keeper opened (its fence goes with it).
  boost::asio::awaitable<void> close_tab(std::string target_id);
  // The tab this keeper opened is fenced by another process too, which outlives this one (the
  // desktop, which runs the browser): it stays when this process leaves.
  void entrusted(std::string_view target_id);
  // Closes the fences; the tabs stay.
  void close();
  bool closed() const;
  const TabsBrowser& browser() const { return browser_; }

 private:
  explicit AssistantTabs(TabsBrowser browser) : browser_(std::move(browser)) {}

  // One opening or fencing at a time; fails once the tabs are no longer followed.
  boost::asio::awaitable<core::Result<core::async::SemaphorePermit, browser::BrowserError>> turn();
  boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::CdpClient>, browser::BrowserError>> connection();
  boost::asio::awaitable<core::Result<FencedTab, browser::BrowserError>> fence(std::string target_id);

  TabsBrowser browser_;
  core::async::Semaphore one_at_a_time_{1};  // opening and fencing tabs
  mutable std::mutex mu_;
  bool closed_ = false;
  std::shared_ptr<browser::cdp::CdpClient> connection_;  // browser-level, for the tab list and new tabs
  std::map<std::string, std::shared_ptr<browser::cdp::DocumentFence>> fences_;
  std::vector<std::string> opened_;
};

}  // namespace brindlecrest::app
