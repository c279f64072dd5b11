#pragma once

// Showing the user which element a recorded selector means: the page finds it, scrolls it to the
// middle of the viewport, and the browser's inspection overlay is laid over it.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/result.hpp"
#include "proto/selector.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

// Whether the page found the element; the evaluation's error when the script could not run.
// The overlay is drawn only for an element the primary CSS selector finds in the top document,
// and stays until hide_highlight; failures of the overlay commands are ignored.
boost::asio::awaitable<core::Result<bool, BrowserError>> highlight_selector(std::shared_ptr<cdp::CdpClient> client,
                                                                            const proto::TriSelector& selector);

// Removes the overlay; harmless when none is drawn.
boost::asio::awaitable<core::Result<void, BrowserError>> hide_highlight(std::shared_ptr<cdp::CdpClient> client);

// The page script of highlight_selector.
std::string highlight_script(const proto::TriSelector& selector);

}  // namespace brindlecrest::browser::targeting
