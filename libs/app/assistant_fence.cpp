/*
 * Ties the document fence to the assistant's address checks and puts its verdicts into sentences.
 * A fence is opened from a port and process plus either a target id or a page connection; the
 * second way looks up the target id and then joins the first. With a fence open, a caller can let
 * navigations settle, take what was refused meanwhile, or have the current page judged. Nothing is
 * kept here between calls: the state lives in the fence.
 */
#include "app/assistant_fence.hpp"

#include "app/web_address.hpp"
#include "browser/cdp/json_support.hpp"
#include "browser/cdp/page.hpp"

namespace brindlecrest::app {

namespace cdp = browser::cdp;

browser::cdp::FenceRules assistant_fence_rules() {
  cdp::FenceRules rules;
  rules.address = [](std::string_view url) { return check_assistant_document(url); };
  rules.served_from = [](const cdp::ServedFrom& s) {
    return check_assistant_served_from(s.url, s.remote_ip, s.remote_port, s.address_space);
  };
  rules.resolvable = [](std::string_view url) { return resolvable_host(url); };
  rules.stopped_by_browser = [](std::string_view url) { return assistant_stopped_by_browser(url); };
  return rules;
}

boost::asio::awaitable<core::Result<std::shared_ptr<cdp::DocumentFence>, browser::BrowserError>> open_fence_on(
    std::uint16_t port, std::uint32_t pid, std::string target_id, cdp::FenceRules rules, cdp::FenceOptions options) {
  auto connecting = cdp::browser_for_target(cdp::CdpTarget{pid, nullptr, port});
  auto browser = co_await std::move(connecting);
  if (!browser) co_return core::Err(std::move(browser.error()));
  // Replaces whatever port the caller's options carry, so the fence's options name the same
  // browser as the connection made above.
  options.port = port;
  auto opening = cdp::DocumentFence::open(std::move(*browser), std::move(target_id), std::move(rules), std::move(options));
  co_return co_await std::move(opening);
}

boost::asio::awaitable<core::Result<std::shared_ptr<cdp::DocumentFence>, browser::BrowserError>> open_document_fence(
    std::uint16_t port, std::uint32_t pid, std::shared_ptr<cdp::CdpClient> page, cdp::FenceRules rules) {
  auto info = co_await page->send("Target.getTargetInfo", cdp::Json::empty_object());
  if (!info) co_return core::Err(std::move(info.error()));
  const cdp::Json* target = info->find("targetInfo");
  // A reply without targetInfo and one without a targetId both end as an empty id, so one test
  // covers them and no fence is opened on a nameless target.
  const std::string target_id = target ? cdp::text_member(*target, "targetId") : std::string();
  if (target_id.empty())
    co_return core::Err(browser::BrowserError::target_not_found("the page does not name its target"));
  auto opening = open_fence_on(port, pid, target_id, std::move(rules));
  co_return co_await std::move(opening);
}

boost::asio::awaitable<void> settle_documents(std::shared_ptr<cdp::DocumentFence> fence) {
  co_await fence->quiet(kNavigationWindow, kNavigationWindowLimit);
}

// A failed reading comes back as text just as a refusal does, so a caller that stops on any value
// also stops when the page's place is unknown. Only nullopt lets it go on.
boost::asio::awaitable<std::optional<std::string>> judge_fenced_page(std::shared_ptr<cdp::DocumentFence> fence,
                                                                     std::string whose) {
  auto judging = fence->judge_page();
  auto judged = co_await std::move(judging);
  if (!judged) co_return "Failed to read where the page of " + whose + " is: " + judged.error().display();
  if (*judged) co_return refused_page_text(whose, **judged);
  co_return std::nullopt;
}

// Empties the fence's list but words its first entry alone: with refusals A and B waiting, the
// answer tells of A, and B is gone with the same take.
std::optional<std::string> take_refused_text(cdp::DocumentFence& fence) {
  auto refused = fence.take_refused();
  if (refused.empty()) return std::nullopt;
  return refused_document_text(refused.front());
}

std::string refused_document_text(const browser::cdp::FencedDocument& refused) {
  return "The page was sent on to " + refused.url + ", which was not opened. Invalid URL: " + refused.problem + ".";
}

std::string refused_page_text(std::string_view whose, const browser::cdp::FencedDocument& page) {
  return "The page of " + std::string(whose) + " is at " + page.url + ", which is not read. Invalid URL: " +
         page.problem + ".";
}

}  // namespace brindlecrest::app
