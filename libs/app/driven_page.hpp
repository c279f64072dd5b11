#pragma once

// The page the user's own automation drives (a workflow run, a macro), as the automation sees it
// besides its steps: while it drives the page, each JavaScript dialog is answered as it opens, by
// the rule the page tools answer theirs (dismissed; a "leave this page?" accepted, since the step
// that raised it asked to leave), so that none holds the page for the next step; and after a step
// that may move the page, a navigation it set the page going on (a form, a link, a script) is
// given its time to load, so that the next step acts on where it led. Implemented over the page's
// events by agent::WatchedPage.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace brindlecrest::browser::cdp {
class DocumentFence;
}

namespace brindlecrest::app {

class DrivenPage {
 public:
  virtual ~DrivenPage() = default;
  // After a step: until a main-frame navigation the page asked for has loaded (its dialogs
  // answered meanwhile), or `limit`; at once when none is under way. A navigation the step opened
  // itself (a Navigate) has had its own wait.
  virtual boost::asio::awaitable<void> settle(std::chrono::milliseconds limit) = 0;
  // Before the automation reports: a dialog still open is answered too, and the following ends.
  virtual boost::asio::awaitable<void> finish() = 0;
};

// What a workflow or macro awaits after a step that may move the page: the fence's window for the
// navigation to begin, when there is a fence, then the page's settle, when it is followed.
boost::asio::awaitable<void> settle_step(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                         std::shared_ptr<DrivenPage> page, std::chrono::milliseconds limit);

}  // namespace brindlecrest::app
