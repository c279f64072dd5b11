#pragma once

// Recorded macros rated for fragility, and raw recordings rewritten into the steps a person
// meant. Both read records only and touch no browser.

#include <optional>
#include <string>
#include <string_view>

#include "proto/macro.hpp"
#include "proto/target.hpp"

namespace brindlecrest::browser::macro {

// An XPath from the document root (/html/...) or from nested positional divs.
inline constexpr std::string_view kAbsoluteXPathPattern = R"((?i)^(/html/body|/html/|//div\[\d+\]/div\[\d+\]))";
// Identifiers that front-end frameworks generate at run time.
inline constexpr std::string_view kDynamicIdPattern = R"((?i)(:r[0-9a-z]+:|uuid|ember\d+|ng-binding|[0-9a-f]{8}-[0-9a-f]{4}))";

// A score from 0 to 100, four counters and one diagnostic per rule raised, in action order.
proto::MacroHealthReport audit_sequence(const proto::MacroSequence& sequence);

// Address-bar typing and Enter become one Navigate; two clicks on one target a DoubleClick;
// typing split over steps one TypeText; a pause before an element step an element wait; zero
// pauses go; absolute XPaths step behind a robust fallback; steps are renumbered.
proto::MacroSequence normalize_sequence(const proto::MacroSequence& sequence);

// Whether the target is part of the browser's own window (address bar, toolbar).
bool is_browser_chrome_target(const std::optional<proto::TriSelector>& target);
bool looks_like_url(std::string_view text);
// Trimmed, with "https://" in front unless it starts with http://, https://, chrome:// or about:.
std::string normalize_url(std::string_view text);

// Whether a pattern of this module matches somewhere in `text`.
bool matches_absolute_xpath(std::string_view text);
bool matches_dynamic_id(std::string_view text);

}  // namespace brindlecrest::browser::macro
