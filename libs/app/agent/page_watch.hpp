#pragma once

// What a page does beside the page driver's own commands, read from its DevTools events: the
// JavaScript dialogs it opens and the navigations of its main frame. The driver answers a dialog
// while one of its operations runs on the page (between them a person using the browser answers
// their own, unless the watch answers always), and learns from the navigations whether an
// action set one going.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/cdp/cdp_client.hpp"
#include "browser/cdp/document_fence.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/waiter.hpp"

namespace brindlecrest::app::agent {

// A dialog the driver closed. Every dialog is dismissed, except the page's "leave this page?"
// (beforeunload), which is accepted: the action that raised it asked to leave.
struct ClosedDialog {
  std::string type;     // alert, confirm, prompt, beforeunload; "unknown" when it opened unseen
  std::string message;  // the page's text, cut to kMaxDialogText characters; empty when unseen
  bool accepted = false;
  // The address of the page that opened it (of the page under it, when it opened unseen).
  std::string url;
  friend bool operator==(const ClosedDialog&, const ClosedDialog&) = default;
};

inline constexpr std::size_t kMaxDialogText = 500;
// Closed dialogs kept for the next take_closed(); a page that opens them in a loop keeps the first.
inline constexpr std::size_t kMaxClosedDialogs = 20;

// One line for people: `confirm "Are you sure?" (dismissed)`.
std::string describe(const ClosedDialog& dialog);

// Why a page held by a dialog this connection did not see open cannot be worked on, and what
// helps: a navigation closes an alert, a confirm or a prompt, but not a "leave this page?" dialog,
// which nothing but an answer in the window or a new start of the browser takes away.
inline constexpr std::string_view kHeldText =
    "the page does not answer: a JavaScript dialog that opened before Brindlecrest watched the page probably "
    "waits for an answer (or a script never yields). Answer it in the browser window, or stop the profile and "
    "start it again in Brindlecrest Desktop";
inline constexpr std::string_view kHeldAfterNavigationText =
    "the page does not answer, and a navigation did not free it: a \"leave this page?\" dialog that opened before "
    "Brindlecrest watched the page probably waits for an answer (or a script never yields). Answer it in the "
    "browser window, or stop the profile and start it again in Brindlecrest Desktop";

class PageWatch : public std::enable_shared_from_this<PageWatch> {
 public:
  // How long the page has to answer a first command before it counts as held by a dialog.
  static constexpr std::chrono::milliseconds kAnswerLimit{2000};

  // Follows `client`'s page from here on: its page events are switched on and its main frame
  // learnt. A page that does not answer within `answer_limit` is held by a dialog (or a script
  // that never yields): one this connection can close is closed; otherwise blocked() says why.
  // With `always`, dialogs are answered as they open also between operations, until stop() or
  // the connection closes.
  static boost::asio::awaitable<std::shared_ptr<PageWatch>> start(std::shared_ptr<browser::cdp::CdpClient> client,
                                                                  std::chrono::milliseconds answer_limit = kAnswerLimit,
                                                                  bool always = false);

  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Held for the length of one operation of the driver: while any is held, dialogs are answered
  // as they open, and the one already open is answered when it is taken.
  class Busy {
   public:
    Busy(Busy&& other) noexcept : watch_(std::move(other.watch_)) {}
    Busy& operator=(Busy&&) = delete;
    Busy(const Busy&) = delete;
    ~Busy();

   private:
    friend class PageWatch;
    explicit Busy(std::shared_ptr<PageWatch> watch) : watch_(std::move(watch)) {}
    std::shared_ptr<PageWatch> watch_;
  };
  boost::asio::awaitable<Busy> busy();

  // The page target's main frame; empty when the browser did not say.
  const std::string& main_frame() const { return main_frame_; }
  // Main-frame navigations begun so far, and main-frame documents committed so far.
  std::uint64_t navigations_begun();
  std::uint64_t documents();
  // Navigations any frame of the page asked for or was set to make, and windows it opened, so
  // far: what the page set going shows here once the page's answer to a later command is in.
  std::uint64_t navigations_requested();
  // Until no main-frame navigation is under way (answering dialogs meanwhile), or `deadline`.
  boost::asio::awaitable<void> until_loaded(core::async::Clock::time_point deadline);
  // The same for a navigation the page itself asked for (a form, a link, a script) and none else.
  boost::asio::awaitable<void> until_asked_loaded(core::async::Clock::time_point deadline);

  // The dialogs closed since the last call, oldest first.
  std::vector<ClosedDialog> take_closed();
  // Why the page cannot be worked on, when it did not answer and its dialog could not be closed
  // here; asks the page again first. None when it answers.
  boost::asio::awaitable<std::optional<std::string>> blocked();
  // A navigation was sent to the page: a page found held before is asked again by the next
  // blocked(), since the navigation may have taken its dialog away before its events were read.
  void navigation_sent();
  // Two turns of the page's task queue: once this ends, what a script set going for its next task
  // or two has been asked of the browser, and the page's events of it are in. Best effort: a page
  // that does not answer within the answer limit is left be.
  boost::asio::awaitable<void> page_turns();
  // Whether the page was found held (see blocked()) and has not been seen free since.
  bool held();
  // Until a page found held is free (the dialog that held it closed, or a new document
  // committed), or `deadline`: whether it is.
  boost::asio::awaitable<bool> until_released(core::async::Clock::time_point deadline);
  // Before the connection is given up: the dialog still open is answered (bounded by the answer
  // limit), so that none is left to the browser for a document it is leaving; an answering watch
  // stops following.
  boost::asio::awaitable<void> stop();
  // Ends the following of an answering watch at once; what is open stays.
  void stop_following() { always_stop_.cancel(); }

  // The document fence on the page. A dialog of a document the page is leaving is closed by
  // beginning a navigation: one marked with browser::cdp::kDialogCloseFragment while the fence
  // holds the page's documents (it stops that one before its request), else one to where the
  // held navigation goes, which asks the site for that page a second time.
  void follow_fence(std::weak_ptr<browser::cdp::DocumentFence> fence);

 private:
  struct OpenDialog {
    std::string type;
    std::string message;
    std::uint64_t seq = 0;
    std::string url;
    std::optional<bool> closed_as;  // closed by someone else (or a navigation) while answered here
  };

  PageWatch(std::shared_ptr<browser::cdp::CdpClient> client, browser::cdp::EventReceiver events,
            std::chrono::milliseconds answer_limit, bool always)
      : client_(std::move(client)), events_(std::move(events)), answer_limit_(answer_limit), always_(always) {}

  // A wait_any source: ready once the page's state changed after it was made (whoever read the
  // event that changed it).
  struct Change {
    PageWatch& watch;
    std::uint64_t seen;
    bool subscribe(const std::shared_ptr<core::async::detail::Waiter>& w);
    void unsubscribe(const core::async::detail::Waiter* w);
  };
  Change change();
  // Reads every event that has arrived; never waits.
  void pump();
  void note(const browser::cdp::CdpEvent& event);
  // Answers the open dialog when an operation is running (or always); another answer in flight
  // is left be. With `limit`, each command waits at most that long.
  boost::asio::awaitable<void> answer_open(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  boost::asio::awaitable<void> until_settled(core::async::Clock::time_point deadline, bool asked_only);
  // Follows the events while operations run, so that a dialog an action opens is answered
  // while the action's own command waits on it.
  boost::asio::awaitable<void> follow(core::async::CancellationToken stop);
  void release();

  std::shared_ptr<browser::cdp::CdpClient> client_;
  browser::cdp::EventReceiver events_;
  std::chrono::milliseconds answer_limit_;
  const bool always_;

  std::mutex mu_;
  std::string main_frame_;
  std::size_t busy_ = 0;
  core::async::CancellationToken follow_stop_;
  core::async::CancellationToken always_stop_;
  std::optional<OpenDialog> open_;
  std::uint64_t dialogs_seen_ = 0;
  bool answering_ = false;
  std::vector<ClosedDialog> closed_;
  bool loading_ = false;
  bool load_started_ = false;  // a load, not only a request, is under way
  bool asked_ = false;         // the navigation under way is one the page asked for
  bool requested_ahead_ = false;  // the page asked the browser for one that the browser has not begun
  std::string navigating_to_;  // where the main-frame navigation under way goes
  std::weak_ptr<browser::cdp::DocumentFence> fence_;
  std::uint64_t begun_ = 0;
  std::uint64_t documents_ = 0;
  std::uint64_t requested_ = 0;
  bool unanswered_ = false;
  core::async::Clock::time_point unanswered_at_;
  std::string unanswered_url_;
  std::uint64_t version_ = 0;
  core::async::detail::WaitList waiters_;
};

}  // namespace brindlecrest::app::agent
