#include "app/agent/watched_page.hpp"

#include "browser/cdp/cdp_client.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::app::agent {

namespace {
constexpr std::string_view kWatchedPageLog = "brindlecrest_app::agent::watched_page";
}

boost::asio::awaitable<std::shared_ptr<WatchedPage>> WatchedPage::follow(
    std::shared_ptr<browser::cdp::CdpClient> page, std::string profile_id, std::string what,
    std::shared_ptr<browser::cdp::DocumentFence> fence) {
  auto starting = PageWatch::start(std::move(page));
  auto watch = co_await std::move(starting);
  if (fence) watch->follow_fence(fence);
  auto holding = watch->busy();
  auto busy = co_await std::move(holding);
  co_return std::shared_ptr<WatchedPage>(
      new WatchedPage(std::move(watch), std::move(busy), std::move(profile_id), std::move(what)));
}

WatchedPage::~WatchedPage() {
  busy_.reset();
  if (watch_) watch_->stop_following();
  log_answered();
}

void WatchedPage::log_answered() {
  if (!watch_) return;
  for (const auto& d : watch_->take_closed())
    core::log::info(kWatchedPageLog, "A dialog the page opened was answered, so that the automation goes on",
                    {{"profile_id", profile_id_}, {"automation", what_}, {"dialog", describe(d)}});
}

boost::asio::awaitable<void> WatchedPage::settle(std::chrono::milliseconds limit) {
  if (!watch_) co_return;
  const auto until = core::async::Clock::now() + limit;
  // A form's or a script's navigation is asked of the browser a task or two after the step.
  auto turning = watch_->page_turns();
  co_await std::move(turning);
  auto loading = watch_->until_asked_loaded(until);
  co_await std::move(loading);
  log_answered();
}

boost::asio::awaitable<void> WatchedPage::finish() {
  if (!watch_) co_return;
  auto watch = watch_;
  // Answered while an operation is held; stop() holds one of its own for what is still open.
  busy_.reset();
  auto stopping = watch->stop();
  co_await std::move(stopping);
  log_answered();
  watch_.reset();
}

}  // namespace brindlecrest::app::agent
