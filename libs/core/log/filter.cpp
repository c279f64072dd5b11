/*
 * Turns a comma-separated directive text into a list of target prefixes with levels, and answers
 * from it whether an event passes. Parsing settles the order of the list once, longest target
 * first, so a lookup can stop at its first match. One bad item rejects the whole text, and
 * from_env_value then uses the built-in default instead.
 */
#include "core/log/filter.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace brindlecrest::core::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

}  // namespace

std::string FilterError::display() const {
  return kind == Kind::InvalidDirective ? "invalid directive: " + directive : "no directives";
}

Result<Filter, FilterError> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    // Empty items are skipped, so "info,,net=warn," parses; a text of nothing but commas ends as
    // NoDirectives.
    if (!item.empty()) {
      Directive d;
      auto eq = item.find('=');
      std::string_view level_text = item;
      if (eq != std::string_view::npos) {
        auto target = trim(item.substr(0, eq));
        if (!valid_target(target)) return Err(FilterError{FilterError::Kind::InvalidDirective, std::string(item)});
        d.target = std::string(target);
        level_text = trim(item.substr(eq + 1));
      }
      // The order of these tests matters: "off" and level names also pass valid_target, so a bare
      // "warn" must be tried as a level before it can be taken as a target. After an "=" just
      // "off" or a level will do, so "net=" and "net=loud" are errors.
      if (equals_ignore_ascii_case(level_text, "off")) {
        d.level = std::nullopt;
      } else if (auto lv = parse_level(level_text)) {
        d.level = lv;
      } else if (eq == std::string_view::npos && valid_target(item)) {
        d.target = std::string(item);  // a bare target: everything from it
        d.level = Level::kTrace;
      } else {
        return Err(FilterError{FilterError::Kind::InvalidDirective, std::string(item)});
      }
      // A later directive for the same target replaces the earlier one.
      std::erase_if(f.directives_, [&](const Directive& x) { return x.target == d.target; });
      f.directives_.push_back(std::move(d));
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return Err(FilterError{FilterError::Kind::NoDirectives});
  // Two different targets of equal length cannot both begin the same text, so their order does not
  // matter. The empty default target ends up last.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

Filter Filter::from_env_value(std::optional<std::string_view> env_value) {
  if (env_value) {
    auto parsed = parse(*env_value);
    if (parsed) return std::move(parsed).value();
  }
  // The default text must stay parseable, as its result is used unchecked.
  return std::move(parse(kDefaultFilter)).value();
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The first match decides even when it refuses. With "info,brindlecrest=debug", a debug event
    // from "brindlecrest::grid" passes, while one from "other" falls to the empty target and is
    // refused.
    if (target.starts_with(d.target)) return d.level && level >= *d.level;
  }
  return false;
}

}  // namespace brindlecrest::core::log
