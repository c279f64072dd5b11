#pragma once

// The page the user's own automation drives (a workflow run, a macro): while it drives the page,
// each JavaScript dialog is answered as it opens, by the rule the page tools answer theirs
// (dismissed; a "leave this page?" accepted, since the step that raised it asked to leave), so
// that none holds the page for the next step; and after a step that may move the page, a
// navigation it set the page going on (a form, a link, a script) is given its time to load, so
// that the next step acts on where it led.
// Each dialog answered is logged.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_watch.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
class DocumentFence;
}  // namespace brindlecrest::browser::cdp

namespace brindlecrest::app {

class DrivenPage {
 public:
  // Follows `page` from here on. A page a dialog already holds stays held; its steps fail as
  // before. `what` names the automation in the log ("run <id>", "macro <id>"); `fence` is the
  // document fence the automation keeps on the page, if any (PageWatch::follow_fence).
  static boost::asio::awaitable<std::shared_ptr<DrivenPage>> follow(
      std::shared_ptr<browser::cdp::CdpClient> page, std::string profile_id, std::string what,
      std::shared_ptr<browser::cdp::DocumentFence> fence = {});

  DrivenPage(const DrivenPage&) = delete;
  DrivenPage& operator=(const DrivenPage&) = delete;
  ~DrivenPage();

  // After a step: until a main-frame navigation the page asked for has loaded (its dialogs
  // answered meanwhile), or `limit`; at once when none is under way. A navigation the step opened
  // itself (a Navigate) has had its own wait.
  boost::asio::awaitable<void> settle(std::chrono::milliseconds limit);
  // Before the automation reports: a dialog still open is answered too (within the watch's
  // answer limit), and the following ends. Dropped without it, what is open stays open.
  boost::asio::awaitable<void> finish();

 private:
  DrivenPage(std::shared_ptr<agent::PageWatch> watch, agent::PageWatch::Busy busy, std::string profile_id,
             std::string what)
      : watch_(std::move(watch)),
        busy_(std::make_unique<agent::PageWatch::Busy>(std::move(busy))),
        profile_id_(std::move(profile_id)),
        what_(std::move(what)) {}
  void log_answered();

  std::shared_ptr<agent::PageWatch> watch_;
  std::unique_ptr<agent::PageWatch::Busy> busy_;
  std::string profile_id_;
  std::string what_;
};

// What a workflow or macro awaits after a step that may move the page: the fence's window for
// the navigation to begin, when there is a fence, then the page's settle.
boost::asio::awaitable<void> settle_step(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                         std::shared_ptr<DrivenPage> page, std::chrono::milliseconds limit);

}  // namespace brindlecrest::app
