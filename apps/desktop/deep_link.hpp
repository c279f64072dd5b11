#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecrest::desktop {

inline constexpr std::string_view kDeepLinkPrefix = "brindlecrest://";

// White space at both ends, then double quotes at both ends, then single quotes at both ends:
// how a shell or the system may have wrapped a link handed over on the command line.
std::string_view trim_link_argument(std::string_view text);

// A link of this application: after trimming it begins with the prefix, byte for byte.
bool is_deep_link(std::string_view text);

// The first argument (the program path included) that is a deep link, trimmed; at most one is
// taken.
std::optional<std::string> first_deep_link(std::span<const std::string> args);

// The links of an open-link event: its payload must be a JSON list of URL texts, else the event
// is ignored (none). Entries that are not links of this application are dropped.
std::optional<std::vector<std::string>> deep_links_of_open_url(std::string_view payload_json);

}  // namespace brindlecrest::desktop
