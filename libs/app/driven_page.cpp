#include "app/driven_page.hpp"

#include "app/assistant_fence.hpp"

namespace brindlecrest::app {

boost::asio::awaitable<void> settle_step(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                         std::shared_ptr<DrivenPage> page, std::chrono::milliseconds limit) {
  if (fence) co_await settle_documents(std::move(fence));
  if (page) co_await page->settle(limit);
}

}  // namespace brindlecrest::app
