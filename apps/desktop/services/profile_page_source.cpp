#include "desktop/services/profile_page_source.hpp"

#include <utility>

namespace brindlecrest::desktop::services {

namespace {

namespace agent = app::agent;

class ProfilePageSource final : public agent::PageSource {
 public:
  ProfilePageSource(std::shared_ptr<const ProfilePages> pages, std::function<bool(std::string_view)> running,
                    std::string profile_id)
      : pages_(std::move(pages)), running_(std::move(running)), profile_id_(std::move(profile_id)) {}

  boost::asio::awaitable<agent::AgentResult<agent::PageConnection>> attach() override {
    auto pages = pages_;
    auto connect = pages->connect(profile_id_);
    auto client = co_await std::move(connect);
    if (!client) {
      // Not running (or shutting down) is the profile gone; anything else a failed connection.
      if (client.error().kind == ProfilePageError::Kind::Conflict)
        co_return core::Err(agent::AgentError::profile_stopped());
      co_return core::Err(agent::AgentError::browser(client.error().display()));
    }
    agent::PageConnection page;
    page.client = std::move(*client);
    co_return page;
  }

  boost::asio::awaitable<agent::AgentError> classify_loss(agent::PageConnection) override {
    co_return running_ && running_(profile_id_) ? agent::AgentError::page_closed()
                                               : agent::AgentError::profile_stopped();
  }

 private:
  std::shared_ptr<const ProfilePages> pages_;
  std::function<bool(std::string_view)> running_;
  std::string profile_id_;
};

}  // namespace

std::shared_ptr<app::agent::PageSource> profile_page_source(std::shared_ptr<const ProfilePages> pages,
                                                            std::function<bool(std::string_view)> running,
                                                            std::string profile_id) {
  return std::make_shared<ProfilePageSource>(std::move(pages), std::move(running), std::move(profile_id));
}

}  // namespace brindlecrest::desktop::services
