#pragma once

// Typing into whatever element holds the keyboard focus, one character at a time through the
// DevTools input commands (trusted events), with pauses that imitate a person.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "browser/browser_error.hpp"
#include "core/result.hpp"

namespace brindlecrest::browser::cdp {
class CdpClient;
}

namespace brindlecrest::browser::targeting {

// The most characters one call types. Longer texts are refused before anything is sent: at the
// slowest pace they would hold the page for hours.
inline constexpr std::size_t kMaxTypedCharacters = 20'000;

// Whether typing pauses like a person (the default), or goes as fast as the page takes it: no
// pauses, and the key events between two inserted characters queued together (the browser
// keeps their order) in groups of at most 64, each group awaited before the next is sent.
enum class Pace { kHumanized, kImmediate };

// A uniform draw strictly between 0 and 1 from this thread's generator (SplitMix64, seeded from
// the clock on the first draw). No lock, no allocation.
double random_unit();

// The per-keystroke delay bounded to 10..500 ms.
std::uint64_t clamp_delay_ms(std::uint64_t delay_ms);

// How long humanized typing of `chars` characters takes on average at `delay_ms` (clamped), the
// page's answers not counted: each key's hold and the gap after it, with the gap's occasional
// longer pause.
std::chrono::milliseconds expected_typing_time(std::size_t chars, std::uint64_t delay_ms);

// Types `text` (UTF-8): characters of the US key table as key presses, Shift held over runs of
// shifted characters, every other character through "Input.insertText". A text that is not
// well-formed UTF-8 or longer than kMaxTypedCharacters fails before anything is sent. The first
// failing command ends the call with its error (with kImmediate, once its group was answered);
// what was typed stays typed. The error never holds the text.
boost::asio::awaitable<core::Result<void, BrowserError>> type_text(std::shared_ptr<cdp::CdpClient> client,
                                                                   std::string_view text, std::uint64_t delay_ms,
                                                                   Pace pace = Pace::kHumanized);

// One Shift press or release, then the Shift pause (none after a failure).
boost::asio::awaitable<core::Result<void, BrowserError>> dispatch_key(std::shared_ptr<cdp::CdpClient> client,
                                                                      std::uint64_t base_ms, bool press);

// The checks type_text makes before it sends anything; the text is never part of the error.
core::Result<void, BrowserError> check_typed_text(std::string_view text);

}  // namespace brindlecrest::browser::targeting
