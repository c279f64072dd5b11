#pragma once

// Everything the agent does to a page goes through AgentBrowser; CdpBrowser performs each
// action with the workflow executor's own step routines on one page of one browser, and turns
// every failure into an AgentError that tells a stopped browser, a closed tab and a failed
// action apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/agent/guard.hpp"
#include "app/agent/page_watch.hpp"
#include "app/agent/turn_error.hpp"
#include "browser/browser_error.hpp"
#include "browser/cdp/document_fence.hpp"
#include "browser/page_snapshot/page_snapshot.hpp"
#include "browser/targeting/typing.hpp"
#include "browser/workflow/executor.hpp"
#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::app::agent {

template <class T>
using AgentResult = core::Result<T, AgentError>;

struct PageConnection {
  std::optional<std::uint32_t> pid;
  std::shared_ptr<browser::cdp::CdpClient> client;
  std::optional<std::uint16_t> port;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual boost::asio::awaitable<AgentResult<PageConnection>> attach() = 0;
  virtual boost::asio::awaitable<AgentError> classify_loss(PageConnection lost) = 0;
};

// One open page connection, never re-connected.
class FixedPageSource final : public PageSource {
 public:
  explicit FixedPageSource(PageConnection page) : page_(std::move(page)) {}
  boost::asio::awaitable<AgentResult<PageConnection>> attach() override;
  boost::asio::awaitable<AgentError> classify_loss(PageConnection lost) override;

 private:
  PageConnection page_;
};

// A document navigation an action started, held before it commits: what the guard said of it.
struct HeldNavigation {
  std::string url;
  GuardDecision decision;
};
// Judges every document request an action starts; anything but Allow is refused. An empty
// policy judges nothing: the requests go out unheld.
using NavigationPolicy = std::function<GuardDecision(std::string_view url)>;

class AgentBrowser {
 public:
  virtual ~AgentBrowser() = default;
  virtual boost::asio::awaitable<AgentResult<void>> reattach() = 0;
  virtual void detach() = 0;
  virtual std::optional<core::async::CancellationToken> page_token() = 0;
  virtual boost::asio::awaitable<AgentError> page_lost_error() = 0;

  virtual boost::asio::awaitable<AgentResult<browser::page_snapshot::PageSnapshot>> snapshot() = 0;
  // Opens the address the session judged; every further document request of the page's own
  // frame that follows (a server's redirect, a script's navigation) is judged by `policy`
  // before it is sent, and the ones refused are answered.
  virtual boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> navigate(std::string url,
                                                                                    NavigationPolicy policy) = 0;
  // The click, with every document navigation it starts judged by `policy` before it commits;
  // the navigations refused are answered.
  virtual boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> click(proto::NodeKind::Click click,
                                                                                 NavigationPolicy policy) = 0;
  virtual boost::asio::awaitable<AgentResult<void>> type_text(std::optional<proto::SelectorConfig> field,
                                                             std::string text) = 0;
  virtual boost::asio::awaitable<AgentResult<void>> hover(proto::SelectorConfig element) = 0;
  virtual boost::asio::awaitable<AgentResult<void>> scroll(double delta_y) = 0;
  // Until the page has settled after the last action: the scroll it made has come to rest, the
  // navigation it set going has loaded, and the page reads as ready.
  virtual boost::asio::awaitable<AgentResult<void>> wait_for() = 0;
  // The JavaScript dialogs the driver closed since the last call (see PageWatch).
  virtual std::vector<ClosedDialog> take_closed_dialogs() { return {}; }

  // Where the page's documents may go: judged on every document it loads while held, and on
  // the page before a read. A driver that cannot follow the page judges nothing.
  virtual void set_document_rules(browser::cdp::FenceRules rules) { (void)rules; }
  // From here until release_documents(): every document the page, its frames and the tabs it
  // opens load is judged by the rules before it goes out, and a refused one is answered empty.
  // Fails when the page cannot be followed so. Holding a page held already changes nothing.
  virtual boost::asio::awaitable<AgentResult<void>> hold_documents() { co_return core::Ok; }
  virtual boost::asio::awaitable<void> release_documents() { co_return; }
  // The documents refused since the last take, oldest first.
  virtual std::vector<browser::cdp::FencedDocument> take_refused_documents() { return {}; }
  // The page's document now (its address, and where it was served from when that was seen),
  // judged by the rules: the refusal, or none.
  virtual boost::asio::awaitable<AgentResult<std::optional<browser::cdp::FencedDocument>>> judge_page() {
    co_return std::optional<browser::cdp::FencedDocument>{};
  }
};

// Whether a browser failure means the DevTools transport, or the page target, is gone.
bool is_transport_closed(const browser::BrowserError& error);
bool is_target_gone(const browser::BrowserError& error);

class CdpBrowser final : public AgentBrowser, public std::enable_shared_from_this<CdpBrowser> {
 public:
  struct Limits {
    std::uint64_t snapshot_elements = 120;
    std::uint64_t snapshot_text = 4'000;
    std::chrono::milliseconds settle_poll{8'000};
    // How long after a click its navigations are still held and judged.
    std::chrono::milliseconds click_navigation_window{400};
    // Dialogs are answered as they open also between actions (nobody else answers them).
    bool answer_dialogs_always = false;
  };

  static std::shared_ptr<CdpBrowser> create(std::shared_ptr<PageSource> source, Limits limits);
  // Over one open page connection.
  static std::shared_ptr<CdpBrowser> create(PageConnection page);
  static std::shared_ptr<CdpBrowser> create(PageConnection page, Limits limits);

  boost::asio::awaitable<AgentResult<void>> reattach() override;
  void detach() override;
  std::optional<core::async::CancellationToken> page_token() override;
  boost::asio::awaitable<AgentError> page_lost_error() override;

  boost::asio::awaitable<AgentResult<browser::page_snapshot::PageSnapshot>> snapshot() override;
  boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> navigate(std::string url,
                                                                            NavigationPolicy policy) override;
  boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> click(proto::NodeKind::Click click,
                                                                         NavigationPolicy policy) override;
  boost::asio::awaitable<AgentResult<void>> type_text(std::optional<proto::SelectorConfig> field,
                                                     std::string text) override;
  // The same at `pace`: a text too long for a person's pace within a caller's time goes in fast.
  boost::asio::awaitable<AgentResult<void>> type_text_at(std::optional<proto::SelectorConfig> field, std::string text,
                                                        browser::targeting::Pace pace);
  boost::asio::awaitable<AgentResult<void>> hover(proto::SelectorConfig element) override;
  boost::asio::awaitable<AgentResult<void>> scroll(double delta_y) override;
  boost::asio::awaitable<AgentResult<void>> wait_for() override;
  std::vector<ClosedDialog> take_closed_dialogs() override;
  // Followed by a document fence of its own when the page's browser is known (its port and
  // process); otherwise the page is judged by its address alone.
  void set_document_rules(browser::cdp::FenceRules rules) override;
  boost::asio::awaitable<AgentResult<void>> hold_documents() override;
  boost::asio::awaitable<void> release_documents() override;
  std::vector<browser::cdp::FencedDocument> take_refused_documents() override;
  boost::asio::awaitable<AgentResult<std::optional<browser::cdp::FencedDocument>>> judge_page() override;
  // The document fence on the page, when one is kept beside the driver: while it holds the
  // page's documents, a navigation begun only to close a dialog is stopped before its request
  // (PageWatch::follow_fence).
  void follow_fence(std::weak_ptr<browser::cdp::DocumentFence> fence);
  // Before the connection is given up: the page's open dialog is answered (PageWatch::stop).
  boost::asio::awaitable<void> leave();

  // Main-frame documents the attached page has committed since it was attached: a snapshot's
  // refs hold while this stays what it was. None while no page is attached.
  std::optional<std::uint64_t> documents();
  // Navigations any frame of the attached page asked for, and windows it opened, since it was
  // attached (PageWatch::navigations_requested). None while no page is attached.
  std::optional<std::uint64_t> navigations_requested();
  // Two turns of the attached page's task queue (PageWatch::page_turns).
  boost::asio::awaitable<void> page_turns();

 private:
  CdpBrowser(std::shared_ptr<PageSource> source, Limits limits) : source_(std::move(source)), limits_(limits) {}

  struct Attached {
    PageConnection page;
    std::shared_ptr<PageWatch> watch;
  };
  // What the last action set going, for wait_for to wait out.
  struct LastAction {
    bool scroll = false;
    std::uint64_t navigations_before = 0;
  };

  boost::asio::awaitable<AgentResult<Attached>> ensure_page();
  // The navigation itself, on the attached page.
  boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> navigate_page(PageConnection page, std::string url,
                                                                                 NavigationPolicy policy);
  static boost::asio::awaitable<AgentResult<std::vector<HeldNavigation>>> navigate_owned(
      std::shared_ptr<CdpBrowser> self, PageConnection page, std::string url, NavigationPolicy policy);
  // The fence on the attached page, opened on first use; none without rules or a known browser.
  boost::asio::awaitable<AgentResult<std::shared_ptr<browser::cdp::DocumentFence>>> fence();
  void note_action(const std::shared_ptr<PageWatch>& watch, bool scroll);
  boost::asio::awaitable<AgentError> classify_loss(const PageConnection& page);
  boost::asio::awaitable<AgentError> action_error(const browser::BrowserError& error, const PageConnection& page);

  std::shared_ptr<PageSource> source_;
  Limits limits_;
  browser::workflow::WorkflowExecutor executor_;
  std::mutex mu_;
  std::optional<PageConnection> page_;
  std::shared_ptr<PageWatch> watch_;
  std::weak_ptr<browser::cdp::DocumentFence> followed_fence_;
  std::optional<AgentError> failure_;
  std::optional<LastAction> last_action_;
  std::vector<ClosedDialog> closed_;  // of pages no longer attached, not yet taken
  std::optional<browser::cdp::FenceRules> rules_;
  std::shared_ptr<browser::cdp::DocumentFence> fence_;  // of the attached page
  std::weak_ptr<browser::cdp::DocumentFence> held_;     // the fence hold_documents raised
  std::vector<browser::cdp::FencedDocument> refused_;  // of fences no longer in use, not yet taken
};

}  // namespace brindlecrest::app::agent
