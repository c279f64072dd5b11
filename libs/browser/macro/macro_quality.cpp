#include "browser/macro/macro_quality.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::macro {

namespace {

using proto::DiagnosticCategory;
using proto::DiagnosticSeverity;
using proto::MacroAction;
using proto::MacroActionType;

constexpr std::int32_t kNavigate = 0;
constexpr std::int32_t kClick = 1;
constexpr std::int32_t kDoubleClick = 2;
constexpr std::int32_t kHover = 3;
constexpr std::int32_t kTypeText = 4;
constexpr std::int32_t kKeypress = 5;
constexpr std::int32_t kSleep = 7;
constexpr std::int32_t kWaitElement = 8;
constexpr std::int32_t kExtractText = 9;

core::Regex compiled(std::string_view pattern) {
  // Fixed patterns: a failure to compile is a build fault.
  auto r = core::Regex::compile(pattern);
  if (!r) std::abort();
  return std::move(*r);
}

const core::Regex& absolute_xpath() {
  static const core::Regex kPattern = compiled(kAbsoluteXPathPattern);
  return kPattern;
}

const core::Regex& dynamic_id() {
  static const core::Regex kPattern = compiled(kDynamicIdPattern);
  return kPattern;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Codes outside 0..9 are read as Navigate.
std::int32_t kind_of(const MacroAction& a) { return a.action_type >= 0 && a.action_type <= 9 ? a.action_type : kNavigate; }

bool needs_target(std::int32_t t) {
  return t == kClick || t == kDoubleClick || t == kHover || t == kTypeText || t == kWaitElement || t == kExtractText;
}

bool coordinate_selector(std::string_view s) {
  return starts_with(s, "viewport:") || starts_with(s, "coord:") || starts_with(s, "point:");
}

bool usable(const proto::TriSelector& t) {
  if (!core::is_blank(t.primary_selector) && !coordinate_selector(t.primary_selector)) return true;
  if (!core::is_blank(t.fallback_xpath)) return true;
  return t.semantic_anchor &&
         (!core::is_blank(t.semantic_anchor->text_content) || !core::is_blank(t.semantic_anchor->aria_label));
}

bool same_target(const MacroAction& a, const MacroAction& b) {
  return a.target_element && b.target_element && !a.target_element->primary_selector.empty() &&
         a.target_element->primary_selector == b.target_element->primary_selector;
}

std::uint32_t longest_sleep(const MacroAction& a) { return std::max(a.sleep_min_ms, a.sleep_max_ms); }

struct Rule {
  DiagnosticSeverity severity;
  DiagnosticCategory category;
  std::uint32_t penalty;
  std::string_view suggestion;
};

constexpr Rule kR1{DiagnosticSeverity::Error, DiagnosticCategory::MissingTarget, 20,
                   "Specify a TargetDefinition with primary selector or semantic anchor."};
constexpr Rule kR2{DiagnosticSeverity::Warning, DiagnosticCategory::BrittleCoordinate, 15,
                   "Capture an explicit CSS selector, test ID, or semantic text anchor."};
constexpr Rule kR3{DiagnosticSeverity::Error, DiagnosticCategory::MissingTarget, 20,
                   "Provide a valid CSS selector, XPath, or text anchor."};
constexpr Rule kR4{DiagnosticSeverity::Error, DiagnosticCategory::FragileSelector, 15,
                   "Replace absolute path with stable ID (#id), [data-testid], or relative text-based XPath."};
constexpr Rule kR5{DiagnosticSeverity::Warning, DiagnosticCategory::FragileSelector, 10,
                   "Use a semantic attribute (aria-label, role) or data-testid instead of runtime-generated IDs."};
constexpr Rule kR6{DiagnosticSeverity::Info, DiagnosticCategory::FragileSelector, 5,
                   "Add a fallback XPath or semantic anchor text to enable self-healing."};
constexpr Rule kR7{DiagnosticSeverity::Info, DiagnosticCategory::FixedSleep, 4,
                   "Consider replacing with an explicit wait condition."};
constexpr Rule kR8{DiagnosticSeverity::Warning, DiagnosticCategory::FixedSleep, 12,
                   "Replace fixed sleep with WaitElement or WaitForNavigation to proceed immediately when ready."};
constexpr Rule kR9{DiagnosticSeverity::Warning, DiagnosticCategory::RepeatedAction, 6,
                   "Use DoubleClick action or verify if the duplicate click was accidental."};
constexpr Rule kR10{DiagnosticSeverity::Error, DiagnosticCategory::UnsafeNavigation, 20,
                    "Provide a valid target URL or variable placeholder."};

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool matches_absolute_xpath(std::string_view text) { return absolute_xpath().contains(text); }
bool matches_dynamic_id(std::string_view text) { return dynamic_id().contains(text); }

proto::MacroHealthReport audit_sequence(const proto::MacroSequence& sequence) {
  proto::MacroHealthReport report;
  report.total_actions = sequence.actions.size();
  std::uint64_t penalty = 0;
  for (std::size_t i = 0; i < sequence.actions.size(); ++i) {
    const MacroAction& a = sequence.actions[i];
    const std::size_t n = i + 1;
    auto raise = [&](const Rule& rule, std::string message) {
      report.diagnostics.push_back({i, a.id, rule.severity, rule.category, fmt::format("Step {}: {}", n, message),
                                    std::string(rule.suggestion)});
      penalty += rule.penalty;
    };
    const std::int32_t t = kind_of(a);
    if (!a.target_element) {
      if (needs_target(t)) raise(kR1, "Action requires a target element but none was provided");
    } else {
      const proto::TriSelector& target = *a.target_element;
      if (!usable(target)) {
        if (coordinate_selector(target.primary_selector) ||
            (target.semantic_anchor && target.semantic_anchor->relative_pos)) {
          raise(kR2, "Target relies exclusively on viewport coordinates without DOM selector fallback");
        } else if (needs_target(t)) {
          raise(kR3, "Target element definition is empty");
        }
      }
      if (!target.fallback_xpath.empty() && matches_absolute_xpath(target.fallback_xpath)) {
        raise(kR4, fmt::format("Fragile absolute DOM XPath detected: '{}'", target.fallback_xpath));
        ++report.fragile_selectors_count;
      }
      if (!target.primary_selector.empty() && matches_dynamic_id(target.primary_selector)) {
        raise(kR5, fmt::format("Primary selector '{}' appears to contain dynamic or ephemeral ID tokens",
                               target.primary_selector));
        ++report.fragile_selectors_count;
      } else if (!core::is_blank(target.primary_selector) && !coordinate_selector(target.primary_selector) &&
                 target.fallback_xpath.empty() && !target.semantic_anchor) {
        raise(kR6, "Target has only a single selector without fallback XPath or semantic anchor");
      }
    }
    if (t == kSleep) {
      const std::uint32_t d = longest_sleep(a);
      ++report.fixed_sleeps_count;
      if (d >= 2000) {
        raise(kR8, fmt::format("Fixed delay of {}ms is brittle and slows execution down", d));
      } else if (d >= 1) {
        raise(kR7, fmt::format("Fixed delay of {}ms", d));
      }
    }
    if (t == kWaitElement) ++report.semantic_waits_count;
    if (t == kClick && i > 0 && sequence.actions[i - 1].action_type == kClick && same_target(sequence.actions[i - 1], a)) {
      raise(kR9, fmt::format("Consecutive click on identical target to Step {}", n - 1));
    }
    if (t == kNavigate && core::is_blank(a.navigate_url) && core::is_blank(a.variable_name)) {
      raise(kR10, "Navigate action has empty URL");
    }
  }
  const std::uint64_t waits = report.semantic_waits_count;
  const std::uint64_t effective = waits > 0 ? (penalty > 3 * waits ? penalty - 3 * waits : 0) : penalty;
  report.score = effective >= 100 ? 0 : static_cast<std::uint32_t>(100 - effective);
  return report;
}

bool is_browser_chrome_target(const std::optional<proto::TriSelector>& target) {
  if (!target) return false;
  static constexpr std::array<std::string_view, 8> kKeywords = {
      "urlbar",          "omnibox",      "address-bar",           "addressbar",
      "browser-toolbar", "location-bar", "search or enter address", "enter url"};
  auto contains_keyword = [](std::string_view text) {
    if (text.empty()) return false;
    const std::string lower = core::ascii_lower(text);
    return std::any_of(kKeywords.begin(), kKeywords.end(),
                       [&](std::string_view k) { return lower.find(k) != std::string::npos; });
  };
  return contains_keyword(target->primary_selector) || contains_keyword(target->fallback_xpath) ||
         (target->semantic_anchor && contains_keyword(target->semantic_anchor->aria_label));
}

namespace {

bool has_accepted_scheme(std::string_view s) {
  return starts_with(s, "http://") || starts_with(s, "https://") || starts_with(s, "chrome://") || starts_with(s, "about:");
}

}  // namespace

bool looks_like_url(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  if (t.empty()) return false;
  if (has_accepted_scheme(t)) return true;
  if (t.find(' ') != std::string_view::npos) return false;
  if (t.find('.') == std::string_view::npos && t.find("localhost") == std::string_view::npos) return false;
  const std::string_view host = t.substr(0, t.find('/'));
  return host.find('.') != std::string_view::npos || host == "localhost";
}

std::string normalize_url(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  if (has_accepted_scheme(t)) return std::string(t);
  return "https://" + std::string(t);
}

namespace {

bool navigation_code(const MacroAction& a) { return kind_of(a) == kNavigate; }

bool enter_key(const MacroAction& a) { return a.key_name.empty() || core::equals_ignore_ascii_case(a.key_name, "enter"); }

// The address a run of address-bar actions starting at `s` typed, and where the run ended; none
// when no run forms there.
struct AddressRun {
  std::string url;
  std::size_t end = 0;
};

std::optional<AddressRun> address_run(const std::vector<MacroAction>& actions, std::size_t s) {
  const MacroAction& first = actions[s];
  const bool may_start = is_browser_chrome_target(first.target_element) ||
                         (first.action_type == kTypeText && !first.target_element && looks_like_url(first.text_value));
  if (!may_start) return std::nullopt;
  std::optional<std::string> url;
  std::size_t k = s;
  bool finished = false;
  auto press_enter = [&] {
    ++k;
    if (k < actions.size() && navigation_code(actions[k])) {
      if (!core::is_blank(actions[k].navigate_url)) url = actions[k].navigate_url;
      ++k;
    }
    finished = true;
  };
  while (k < actions.size() && !finished) {
    const MacroAction& p = actions[k];
    if (navigation_code(p)) {
      url = p.navigate_url;
      ++k;
      finished = true;
    } else if (p.target_element && !is_browser_chrome_target(p.target_element)) {
      break;
    } else if (p.target_element) {
      if (p.action_type == kTypeText) {
        if (!core::is_blank(p.text_value)) url = normalize_url(p.text_value);
        ++k;
      } else if (p.action_type == kKeypress && enter_key(p)) {
        press_enter();
      } else {
        ++k;
      }
    } else if (p.action_type == kTypeText) {
      if (!looks_like_url(p.text_value)) break;
      url = normalize_url(p.text_value);
      ++k;
    } else if (p.action_type == kKeypress) {
      if (enter_key(p)) press_enter();
      else ++k;
    } else {
      break;
    }
  }
  const std::size_t consumed = k - s;
  if (!url || (!finished && consumed < 2)) return std::nullopt;
  return AddressRun{std::move(*url), k};
}

MacroAction navigate_action(const std::string& id, const std::string& url) {
  MacroAction a;
  a.id = id;
  a.action_type = kNavigate;
  a.description = "Navigate to " + url;
  a.navigate_url = url;
  a.text_value = url;
  a.timeout_ms = 10000;
  return a;
}

MacroAction wait_action(const MacroAction& sleep, const MacroAction& next, std::uint32_t d) {
  MacroAction a;
  a.id = sleep.id;
  a.action_type = kWaitElement;
  a.description = "Wait for element before " + next.description;
  a.target_element = next.target_element;
  a.timeout_ms = std::max<std::uint32_t>(d, 5000);
  return a;
}

void copy_cleaned(std::vector<MacroAction>& out, const MacroAction& a) {
  MacroAction c = a;
  if (c.target_element && matches_absolute_xpath(c.target_element->primary_selector) &&
      !c.target_element->fallback_xpath.empty() && !matches_absolute_xpath(c.target_element->fallback_xpath)) {
    std::swap(c.target_element->primary_selector, c.target_element->fallback_xpath);
  }
  if (navigation_code(c)) {
    if (c.navigate_url.empty() && !c.text_value.empty()) c.navigate_url = c.text_value;
    else if (c.text_value.empty() && !c.navigate_url.empty()) c.text_value = c.navigate_url;
  }
  out.push_back(std::move(c));
}

}  // namespace

proto::MacroSequence normalize_sequence(const proto::MacroSequence& sequence) {
  const std::vector<MacroAction>& in = sequence.actions;
  std::vector<MacroAction> out;
  out.reserve(in.size());
  std::size_t s = 0;
  while (s < in.size()) {
    if (auto run = address_run(in, s)) {
      std::size_t k = run->end;
      while (k < in.size() && in[k].action_type == kNavigate) ++k;  // the browser's own follow-ups
      out.push_back(navigate_action(in[s].id, run->url));
      s = k;
      continue;
    }
    const MacroAction& a = in[s];
    if (a.action_type == kClick && !out.empty() && out.back().action_type == kClick && same_target(out.back(), a)) {
      out.back().action_type = kDoubleClick;
      out.back().description = "Double click on target: " + out.back().target_element->primary_selector;
    } else if (a.action_type == kTypeText && !out.empty() && out.back().action_type == kTypeText &&
               same_target(out.back(), a)) {
      auto& merged = out.back();
      merged.text_value += a.text_value;
      // Masked text never goes into a description, which is shown and stored in the clear.
      merged.is_masked = merged.is_masked || a.is_masked;
      merged.description = merged.is_masked ? "Type masked sensitive text" : "Type \"" + merged.text_value + "\"";
    } else if (a.action_type == kSleep) {
      const std::uint32_t d = longest_sleep(a);
      const MacroAction* next = s + 1 < in.size() ? &in[s + 1] : nullptr;
      if (next && next->target_element &&
          (next->action_type == kClick || next->action_type == kHover || next->action_type == kTypeText)) {
        if (d >= 1000) out.push_back(wait_action(a, *next, d));
      } else if (d > 0) {
        copy_cleaned(out, a);
      }
    } else {
      copy_cleaned(out, a);
    }
    ++s;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i].order = static_cast<std::uint32_t>(i + 1);
  proto::MacroSequence result;
  result.id = sequence.id;
  result.name = sequence.name;
  result.profile_id = sequence.profile_id;
  result.actions = std::move(out);
  result.created_at = sequence.created_at;
  result.updated_at = now_unix_seconds();
  return result;
}

}  // namespace brindlecrest::browser::macro
