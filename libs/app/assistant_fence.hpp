#pragma once

// The assistant's address rule on every document a page loads, not only on the address it was
// asked to open: the document fence (browser/cdp/document_fence.hpp) with the rule's judgements,
// on the assistant's tabs (assistant_tabs.hpp), which the tool server's page tools and the
// workflows and macros an assistant wrote work in.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "browser/cdp/document_fence.hpp"
#include "core/result.hpp"

namespace brindlecrest::app {

// check_assistant_document on each address, check_assistant_served_from on each answer.
browser::cdp::FenceRules assistant_fence_rules();

// A fence with `rules` on the page target `target_id` of the browser that listens on `port` as
// process `pid` (proven first), over a browser-level connection of its own.
boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::DocumentFence>, browser::BrowserError>>
open_fence_on(std::uint16_t port, std::uint32_t pid, std::string target_id, browser::cdp::FenceRules rules,
              browser::cdp::FenceOptions options = {});

// The same on `page`, a page connection of that browser.
boost::asio::awaitable<core::Result<std::shared_ptr<browser::cdp::DocumentFence>, browser::BrowserError>>
open_document_fence(std::uint16_t port, std::uint32_t pid, std::shared_ptr<browser::cdp::CdpClient> page,
                    browser::cdp::FenceRules rules);

// How long a page is given after an action for a navigation it set going to begin, and at most.
inline constexpr std::chrono::milliseconds kNavigationWindow{400};
inline constexpr std::chrono::milliseconds kNavigationWindowLimit{3000};
// Until `fence` has held no document for that window.
boost::asio::awaitable<void> settle_documents(std::shared_ptr<browser::cdp::DocumentFence> fence);
// The words of the first document `fence` refused since the last take, or none.
std::optional<std::string> take_refused_text(browser::cdp::DocumentFence& fence);

// The page `fence` follows judged as it is now (its address, and where it was served from): the
// refusal in refused_page_text's words, or why where it is could not be read; none when it may be
// read. For the page a run an assistant wrote finds open, before it reads or acts on it.
boost::asio::awaitable<std::optional<std::string>> judge_fenced_page(std::shared_ptr<browser::cdp::DocumentFence> fence,
                                                                     std::string whose);

// "The page was sent on to <url>, which was not opened. Invalid URL: <problem>."
std::string refused_document_text(const browser::cdp::FencedDocument& refused);
// "The page of <whose> is at <url>, which is not read. Invalid URL: <problem>."
std::string refused_page_text(std::string_view whose, const browser::cdp::FencedDocument& page);

}  // namespace brindlecrest::app
