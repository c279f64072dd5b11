#pragma once

// app::DrivenPage over the page's DevTools events (PageWatch); each dialog answered is logged.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/agent/page_watch.hpp"
#include "app/driven_page.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
class DocumentFence;
}  // namespace brindlecrest::browser::cdp

namespace brindlecrest::app::agent {

class WatchedPage final : public DrivenPage {
 public:
  // Follows `page` from here on. A page a dialog already holds stays held; its steps fail as
  // before. `what` names the automation in the log ("run <id>", "macro <id>"); `fence` is the
  // document fence the automation keeps on the page, if any (PageWatch::follow_fence).
  static boost::asio::awaitable<std::shared_ptr<WatchedPage>> follow(
      std::shared_ptr<browser::cdp::CdpClient> page, std::string profile_id, std::string what,
      std::shared_ptr<browser::cdp::DocumentFence> fence = {});

  WatchedPage(const WatchedPage&) = delete;
  WatchedPage& operator=(const WatchedPage&) = delete;
  ~WatchedPage() override;

  boost::asio::awaitable<void> settle(std::chrono::milliseconds limit) override;
  // Dropped without it, what is open stays open.
  boost::asio::awaitable<void> finish() override;

 private:
  WatchedPage(std::shared_ptr<PageWatch> watch, PageWatch::Busy busy, std::string profile_id, std::string what)
      : watch_(std::move(watch)),
        busy_(std::make_unique<PageWatch::Busy>(std::move(busy))),
        profile_id_(std::move(profile_id)),
        what_(std::move(what)) {}
  void log_answered();

  std::shared_ptr<PageWatch> watch_;
  std::unique_ptr<PageWatch::Busy> busy_;
  std::string profile_id_;
  std::string what_;
};

}  // namespace brindlecrest::app::agent
