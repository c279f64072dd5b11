#include "browser/recorder/actions.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "browser/inspector/selector_builder.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::browser::recorder {

namespace {

constexpr std::string_view kActionsLog = "brindlecrest_browser::recorder";
constexpr std::uint64_t kPauseMs = 500;
constexpr std::uint64_t kMergeMs = 1500;
constexpr std::string_view kMaskedPlaceholder = "{{profile.password}}";

using proto::MacroAction;
using proto::MacroActionType;

std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Rounds halves away from zero, held to 0..2^32-1.
std::uint32_t round_u32(double v) { return clamp_u32(std::round(v)); }

std::uint64_t gap(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = core::decode_utf8_at(text, i);
    i += cp ? cp->length : 1;
    ++n;
  }
  return n ? n : 1;
}

MacroAction base(MacroActionType type, std::string description) {
  MacroAction a;
  a.id = core::random_uuid_v4();
  a.action_type = proto::code_of(type);
  a.description = std::move(description);
  a.timeout_ms = 5000;
  return a;
}

MacroAction targeted(MacroActionType type, std::string_view verb, std::optional<proto::TriSelector> target) {
  std::string description(verb);
  if (!target) {
  } else if (target->primary_selector.empty()) {
    description += " element";
  } else {
    description += " '" + target->primary_selector + "'";
  }
  MacroAction a = base(type, std::move(description));
  a.target_element = std::move(target);
  return a;
}

std::string fmt_int(std::int64_t v) { return std::to_string(v); }

const core::Regex& sensitive_pattern() {
  static const core::Regex r = [] {
    auto compiled = core::Regex::compile("(?i)(password|passcode|token|secret|cvv|pin)");
    return std::move(*compiled);
  }();
  return r;
}

bool anchors_equal(const std::optional<proto::SemanticAnchor>& a, const std::optional<proto::SemanticAnchor>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// The pause rule: a gap of more than half a second before this event becomes a Sleep.
void maybe_sleep(RecorderState& s, ActionSender& tx, std::uint64_t t, std::vector<MacroAction>& out) {
  if (!s.last_event_at) return;
  const std::uint64_t g = gap(t, *s.last_event_at);
  if (g <= kPauseMs) return;
  const std::uint32_t lo = round_u32(0.85 * static_cast<double>(g));
  const std::uint32_t hi = round_u32(1.15 * static_cast<double>(g));
  MacroAction a = base(MacroActionType::Sleep, "Sleep " + std::to_string(g) + "ms (jitter " + std::to_string(lo) +
                                                   ".." + std::to_string(hi) + "ms)");
  a.sleep_min_ms = lo;
  a.sleep_max_ms = hi;
  a.timeout_ms = hi > std::numeric_limits<std::uint32_t>::max() - 1000 ? std::numeric_limits<std::uint32_t>::max()
                                                                       : hi + 1000;
  out.push_back(s.record_action(tx, std::move(a)));
}

void flush_typing(RecorderState& s, ActionSender& tx, std::vector<MacroAction>& out) {
  if (auto typed = s.typing.flush()) out.push_back(s.record_action(tx, std::move(*typed)));
}

}  // namespace

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool same_target(const proto::TriSelector& a, const proto::TriSelector& b) {
  if (!a.primary_selector.empty() && !b.primary_selector.empty()) return a.primary_selector == b.primary_selector;
  if (!a.fallback_xpath.empty() && !b.fallback_xpath.empty()) return a.fallback_xpath == b.fallback_xpath;
  return a.primary_selector == b.primary_selector && a.fallback_xpath == b.fallback_xpath &&
         anchors_equal(a.semantic_anchor, b.semantic_anchor);
}

std::optional<MacroAction> TypingBuffer::flush() {
  if (text.empty()) return std::nullopt;
  std::uint32_t delay = 80;
  if (char_count >= 2) {
    const double d = static_cast<double>(gap(last_input_at, started_at)) / static_cast<double>(char_count - 1);
    delay = std::clamp<std::uint32_t>(round_u32(d), 50, 250);
  }
  MacroAction a = base(MacroActionType::TypeText, masked ? "Type masked sensitive text" : "Type '" + text + "'");
  a.target_element = std::move(target);
  a.text_value = std::move(text);
  a.typing_delay_ms = delay;
  a.is_masked = masked;
  if (masked) a.variable_name = std::string(kMaskedPlaceholder);
  *this = TypingBuffer{};
  return a;
}

std::optional<MacroAction> TypingBuffer::push_input(std::string_view input, std::uint64_t t,
                                                    proto::TriSelector selector, bool is_masked) {
  if (input.empty()) return std::nullopt;
  if (!text.empty() && target && same_target(*target, selector) && gap(t, last_input_at) < kMergeMs) {
    text += input;
    last_input_at = t;
    char_count += count_chars(input);
    masked = masked || is_masked;
    return std::nullopt;
  }
  std::optional<MacroAction> flushed = flush();
  target = std::move(selector);
  text = std::string(input);
  started_at = last_input_at = t;
  char_count = count_chars(input);
  masked = is_masked;
  return flushed;
}

MacroAction RecorderState::record_action(ActionSender& tx, MacroAction action) {
  if (action.order == 0) action.order = static_cast<std::uint32_t>(actions.size() + 1);
  actions.push_back(action);
  (void)tx.send(redacted(action));
  return action;
}

MacroAction redacted(MacroAction action) {
  if (action.is_masked) action.text_value.clear();
  return action;
}

bool is_sensitive_field(std::string_view type, std::string_view name, std::string_view id,
                        std::string_view placeholder) {
  if (core::equals_ignore_ascii_case(type, "password")) return true;
  const auto& r = sensitive_pattern();
  return r.contains(name) || r.contains(id) || r.contains(placeholder);
}

bool attributes_are_sensitive(const std::map<std::string, std::string, std::less<>>& attributes) {
  if (attributes.empty()) return false;
  auto get = [&](std::string_view key) -> std::string_view {
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string_view{} : std::string_view(it->second);
  };
  return is_sensitive_field(get("type"), get("name"), get("id"), get("placeholder"));
}

proto::TriSelector RawEventTarget::to_tri_selector() const {
  inspector::Attributes map(attributes.begin(), attributes.end());
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &id},           {"name", &name},        {"type", &type},      {"placeholder", &placeholder},
      {"aria-label", &aria_label}, {"role", &aria_role}, {"class", &class_name}};
  for (const auto& [key, value] : fields) {
    if (!value->empty() && !map.contains(key)) map.emplace(std::string(key), *value);
  }
  // A sensitive field's text is its secret value: it never goes into a selector or anchor.
  const bool sensitive = attributes_are_sensitive(attributes) || is_sensitive_field(type, name, id, placeholder);
  if (sensitive) map.erase("value");
  const std::string_view text = sensitive ? std::string_view{} : std::string_view(inner_text);
  return inspector::Inspector::build_selectors(tag_name, map, text, bounding_box, 1920, 1080, nearby_label);
}

core::Result<std::vector<MacroAction>, core::json::JsonError> process_event(SharedState& shared,
                                                                          ActionSender& tx,
                                                                          std::string_view payload) {
  auto read = RawRecorderEvent::from_payload(payload);
  if (!read) return core::Err(std::move(read).error());
  RawRecorderEvent& ev = *read;
  const std::uint64_t t = ev.timestamp != 0 ? ev.timestamp : now_ms();
  const std::string kind = core::ascii_lower(ev.type);

  std::vector<MacroAction> out;
  std::lock_guard lock(shared.mu);
  RecorderState& s = shared.state;

  if (kind == "input") {
    if (!ev.text || ev.text->empty()) return out;
    proto::TriSelector selector =
        ev.target ? ev.target->to_tri_selector() : proto::TriSelector{"input", "//input", std::nullopt};
    bool masked = false;
    if (ev.target) {
      const auto& tg = *ev.target;
      masked = attributes_are_sensitive(tg.attributes) || is_sensitive_field(tg.type, tg.name, tg.id, tg.placeholder);
    }
    const bool merges = !s.typing.empty() && s.typing.target && same_target(*s.typing.target, selector) &&
                        gap(t, s.typing.last_input_at) < kMergeMs;
    if (!merges) {
      flush_typing(s, tx, out);
      maybe_sleep(s, tx, t, out);
      s.last_event_at = t;
    }
    if (auto flushed = s.typing.push_input(*ev.text, t, std::move(selector), masked))
      out.push_back(s.record_action(tx, std::move(*flushed)));
    s.last_event_at = t;
    return out;
  }

  flush_typing(s, tx, out);
  maybe_sleep(s, tx, t, out);
  s.last_event_at = t;
  std::optional<proto::TriSelector> selector;
  if (ev.target) selector = ev.target->to_tri_selector();

  if (kind == "click") {
    out.push_back(s.record_action(tx, targeted(MacroActionType::Click, "Click", std::move(selector))));
  } else if (kind == "dblclick") {
    out.push_back(s.record_action(tx, targeted(MacroActionType::DoubleClick, "Double click", std::move(selector))));
  } else if (kind == "hover" || kind == "mouseover") {
    out.push_back(s.record_action(tx, targeted(MacroActionType::Hover, "Hover", std::move(selector))));
  } else if (kind == "keydown" || kind == "keypress") {
    const std::string key = ev.key.value_or("");
    MacroAction a = base(MacroActionType::Keypress, "Press key '" + key + "'");
    a.target_element = std::move(selector);
    a.key_name = key;
    out.push_back(s.record_action(tx, std::move(a)));
  } else if (kind == "scroll") {
    const std::int32_t dx = ev.delta_x.value_or(0);
    const std::int32_t dy = ev.delta_y.value_or(0);
    MacroAction a = base(MacroActionType::Scroll, "Scroll (" + fmt_int(dx) + ", " + fmt_int(dy) + ")");
    a.target_element = std::move(selector);
    a.scroll_delta_x = dx;
    a.scroll_delta_y = dy;
    out.push_back(s.record_action(tx, std::move(a)));
  } else if (kind == "navigate") {
    const std::string url(core::trim_white_space(ev.url.value_or("")));
    const bool repeat = !s.actions.empty() && s.actions.back().action_type == proto::code_of(MacroActionType::Navigate) &&
                        s.actions.back().navigate_url == url;
    if (!url.empty() && url != "about:blank" && !repeat) {
      MacroAction a = base(MacroActionType::Navigate, "Navigate to " + url);
      a.navigate_url = url;
      a.timeout_ms = 30000;
      out.push_back(s.record_action(tx, std::move(a)));
    }
  } else {
    core::log::debug(kActionsLog, "Ignored or unhandled recorder event type", {{"event_type", kind}});
  }
  return out;
}

}  // namespace brindlecrest::browser::recorder
