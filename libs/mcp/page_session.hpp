#pragma once

// The pages of the profiles an assistant works on: one page driver per profile, kept from the
// first page tool call on. Each call still reads the desktop's registry first, and a kept driver
// serves only the browser the registry names; what is kept is the connection, so that a dialog
// the page opens between two calls is seen with its text, and the refs of the last snapshot.
// The page is always a tab of the assistant's (app/assistant_tabs.hpp), fenced for its whole
// life; a tab of the person using the profile is never read, driven or judged here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_driver.hpp"
#include "app/assistant_tabs.hpp"
#include "browser/cdp/document_fence.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "mcp/tool_outcome.hpp"
#include "proto/workflow.hpp"
#include "storage/browser_endpoints.hpp"
#include "storage/database.hpp"

namespace brindlecrest::mcp::tools {

// Profiles whose page is kept; the one used longest ago goes first.
inline constexpr std::size_t kMaxKeptPages = 32;

class PageSession {
 public:
  PageSession(std::string profile_id, app::agent::PageConnection page, app::FencedTab tab)
      : profile_id_(std::move(profile_id)),
        page_(page),
        tab_(std::move(tab)),
        driver_(app::agent::CdpBrowser::create(std::move(page), driver_limits())) {
    driver_->follow_fence(tab_.fence);
  }

  // The page's dialogs are answered whenever they open: between two calls nobody else would,
  // and one left open when this process goes would stay with the browser.
  static app::agent::CdpBrowser::Limits driver_limits() {
    app::agent::CdpBrowser::Limits limits;
    limits.answer_dialogs_always = true;
    return limits;
  }
  const std::shared_ptr<app::agent::CdpBrowser>& driver() const { return driver_; }
  const app::agent::PageConnection& page() const { return page_; }
  // The fence that holds the assistant's address rule on every document the tab and the tabs it
  // opens load, from before its first load until it closes, between calls too.
  boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::DocumentFence>, ToolFailure>> fence();
  const std::string& tab_id() const { return tab_.target_id; }
  // Closes the page's connection; the tab stays, fenced.
  void shutdown();
  // Whether this session serves the browser the registry names now, on a tab that is still there.
  bool serves(std::uint16_t port, std::uint32_t pid) const;

  // The snapshot the assistant is answered with: its refs name its elements. They are numbered
  // on from the last snapshot's of this process, so that a ref of a snapshot a later answer
  // replaced is told apart from the new snapshot's refs rather than naming one of them.
  void remember(browser::page_snapshot::PageSnapshot& snapshot);
  // A ref of the last snapshot as the element it named; a refusal that says what to do when
  // the ref is unknown, there is no snapshot, or the page has changed since.
  core::Result<proto::SelectorConfig, ToolFailure> element(std::string_view ref);

 private:
  std::string profile_id_;
  app::agent::PageConnection page_;
  app::FencedTab tab_;
  std::shared_ptr<app::agent::CdpBrowser> driver_;
  std::mutex mu_;
  std::vector<browser::page_snapshot::SnapshotActionTarget> refs_;  // e<first_ref_> at 0
  std::uint64_t first_ref_ = 1;
  std::optional<std::uint64_t> refs_document_;                      // none: no snapshot yet
};

// Whether a selector argument is a snapshot's ref ("e12") rather than CSS.
bool is_element_ref(std::string_view selector);

// The refusal of a call that needs the assistant's tab of a profile where it has none.
std::string no_tab_message(std::string_view profile_id);

// The profile's kept page, or a new connection to the assistant's tab in the browser the registry
// names for it; `busy_check` refuses a browser the desktop drives. Without a tab of the
// assistant's, `open_tab` opens one, else the call is refused (no_tab_message). The texts of the
// router on failure.
boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> page_session(
    std::filesystem::path data_dir, std::string profile_id, bool busy_check, bool open_tab = false);
// What a call that acts on a profile's page holds until it ends: in this process the profile's
// turn (its calls act one after the other), and across processes the page's claim in the
// desktop's registry, which the desktop's own automation and other tool servers respect.
class PageHold {
 public:
  PageHold(std::shared_ptr<void> turn, storage::Database db, std::string profile_id, std::uint64_t claim)
      : turn_(std::move(turn)), db_(std::move(db)), profile_id_(std::move(profile_id)), claim_(claim) {}
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;
  ~PageHold();

  // Gives the claim back and ends the turn, awaited before the call answers: whoever acts on
  // the profile next finds it free. A hold dropped without it (a cancelled call) gives them
  // back off the task.
  boost::asio::awaitable<void> give_back();

 private:
  std::shared_ptr<void> turn_;
  std::optional<storage::Database> db_;
  std::string profile_id_;
  std::uint64_t claim_ = 0;
};

// A call that changes the profile's page takes its turn (after the calls of this process on the
// profile before it), then the page's claim, then the page. The turn and the page are waited for
// within the call's limit; the claim is not, since a claim whose writing was abandoned midway
// would be left in the registry with nobody to give it back.
boost::asio::awaitable<core::Result<std::shared_ptr<void>, ToolFailure>> profile_turn(std::string profile_id);
struct ClaimedPage {
  std::unique_ptr<PageHold> hold;
  storage::BrowserEndpoint entry;
};
// Refused with the busy text while anyone else drives the page.
boost::asio::awaitable<core::Result<ClaimedPage, ToolFailure>> claim_page(std::filesystem::path data_dir,
                                                                          std::string profile_id,
                                                                          std::shared_ptr<void> turn);
// The kept page of the browser the claim found, or a new connection to its assistant's tab (one
// opened with `open_tab` when it has none).
boost::asio::awaitable<core::Result<std::shared_ptr<PageSession>, ToolFailure>> claimed_page_session(
    std::filesystem::path data_dir, std::string profile_id, storage::BrowserEndpoint entry, bool open_tab);
// The page `fence` follows judged as it is now, by its address and where it was served from: the
// refusal for profile `profile_id`, or why where it is could not be read; none when it may be read.
boost::asio::awaitable<std::optional<std::string>> judge_page(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                                              std::string profile_id);
// Forgets the session when it is still the profile's kept one (its connection is lost).
void forget_page_session(std::string_view profile_id, const std::shared_ptr<PageSession>& session);
// Answers the dialogs still open on the kept pages, and closes the tabs this process opened that
// no desktop fences after it; the host awaits it before it closes them.
boost::asio::awaitable<void> leave_page_sessions();
// Closes every kept connection and fence; the host calls it before its runtime stops.
void close_page_sessions();

}  // namespace brindlecrest::mcp::tools
