#pragma once

// Text that did not come from the user reaches a model only inside marked blocks whose markers
// carry a per-prompt nonce, after cleaning that keeps it from faking the markers or hiding text.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlecrest::app::agent::session {

inline constexpr std::string_view kUntrustedOpen = "[[UNTRUSTED";
inline constexpr std::string_view kUntrustedClose = "[[/UNTRUSTED";

// The paragraph every prompt with untrusted blocks carries, naming the nonce twice.
std::string untrusted_notice(std::string_view nonce);

// Invisible and control characters dropped (tabs kept, runs of line feeds cut to two), the
// marker look-alikes broken up, and the result cut to `max_chars` characters with a mark.
std::string defuse_untrusted(std::string_view text, std::size_t max_chars);

// The block: the opening marker with the label (defused to 300 characters, on one line), the
// content unchanged (callers defuse it), the closing marker.
std::string wrap_untrusted(std::string_view nonce, std::string_view label, std::string_view content);

bool is_invisible(char32_t cp);

}  // namespace brindlecrest::app::agent::session
