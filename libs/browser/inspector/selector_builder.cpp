/*
 * Derives three independent ways to find an element again from its tag, attributes, text and box.
 * Inspector::build_selectors normalises the input once, then primary_selector and fallback_xpath
 * each walk their own list of candidates from most to least specific and return at the first that
 * fits, ending at the bare tag. The semantic anchor is filled beside them with role, label, text
 * and relative position. Values that look generated and classes that describe a state are filtered
 * by the public predicates below. The only shared state is the pattern list, compiled once.
 */
#include "browser/inspector/selector_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::browser::inspector {

namespace {

// The order is the priority. fallback_xpath reads just the first five entries, so inserting or
// reordering names also changes which ones the XPath can use.
constexpr std::array<std::string_view, 6> kTestAttributes = {"data-testid", "data-test",    "data-qa",
                                                             "data-cy",     "data-test-id", "data-automation-id"};

// Entries must be lower case, as is_state_class lowers the name before comparing. Keep the size in
// step with the list: a larger one would add empty entries.
constexpr std::array<std::string_view, 37> kStateClasses = {
    "hover",       "hovered",      "hover-target",   "is-hovered",    "has-hover",   "focus",        "focused",
    "focus-visible", "focus-within", "is-focused",   "active",        "activated",   "is-active",    "selected",
    "is-selected", "highlighted",  "is-highlighted", "open",          "is-open",     "opened",       "expanded",
    "is-expanded", "collapsed",    "is-collapsed",   "disabled",      "is-disabled", "loading",      "is-loading",
    "pressed",     "is-pressed",   "animating",      "transitioning", "entering",    "leaving",      "dragging",
    "drag-over",   "drop-target"};

// Compiled on first use and kept for the life of the process; a pattern that does not compile is
// left out. By the last two, "1700000000-row" and "btn_3fa9c1d2" count as generated, while
// "item-42" does not.
const std::vector<core::Regex>& dynamic_patterns() {
  static const std::vector<core::Regex> patterns = [] {
    std::vector<core::Regex> out;
    for (std::string_view p : {
             R"((?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})",
             R"((?i)[0-9a-f]{20,})",
             R"((?i)(^ember[-]?\d+$|:r[a-z0-9]+:|^react-:r|^react-select-|^gwt-uid-\d+|^gwt-debug-|^ext-gen\d+|^ext-comp-\d+|^yui-gen\d+|^yui_3_|^radix-:|^headlessui-[a-z0-9-]+-\d+|^chakra-[a-z0-9-]+-\d+|^ng-[a-z0-9-]+-\d+|^auto-id-|^gen-id-|^temp-id-))",
             R"((^|[_-])\d{10,})",
             R"((?i)[_-][0-9a-f]{8,}$)",
         }) {
      auto compiled = core::Regex::compile(p);
      if (compiled) out.push_back(std::move(*compiled));
    }
    return out;
  }();
  return patterns;
}

std::string_view trimmed(std::string_view v) { return core::trim_white_space(v); }

// The trimmed value of a present attribute; none when absent.
std::optional<std::string_view> attr(const Attributes& a, std::string_view key) {
  auto it = a.find(key);
  if (it == a.end()) return std::nullopt;
  // The view points into the map's own string, so it must not outlive the attributes.
  return trimmed(it->second);
}

// usable asks only for a value that is not blank and serves human wording such as labels and
// placeholders; stable also refuses generated values and serves identifiers.
bool usable(const std::optional<std::string_view>& v) { return v && !v->empty(); }
bool stable(const std::optional<std::string_view>& v) { return usable(v) && !is_dynamic_identifier(*v); }

// Expects a lower-case tag. The digit check takes "h2" as a heading but not "hr", and an input
// whose type is absent or not listed counts as a textbox.
std::string implicit_role(std::string_view tag, const Attributes& a) {
  if (tag == "a") return "link";
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return "heading";
  if (tag == "img") return "image";
  if (tag == "nav") return "navigation";
  if (tag == "main") return "main";
  if (tag == "form") return "form";
  if (tag == "button") return "button";
  if (tag == "select") return "combobox";
  if (tag == "textarea") return "textbox";
  if (tag == "input") {
    auto it = a.find("type");
    const std::string_view type = it == a.end() ? std::string_view{} : std::string_view(it->second);
    if (type == "radio") return "radio";
    if (type == "checkbox") return "checkbox";
    if (type == "submit" || type == "button" || type == "reset") return "button";
    if (type == "search") return "searchbox";
    return "textbox";
  }
  return {};
}

bool is_form_field(std::string_view tag) { return tag == "input" || tag == "select" || tag == "textarea"; }

// The first candidate that holds wins. An input with id "ember123" and name "email" has its id
// refused as generated and becomes input[name='email'].
std::string primary_selector(const std::string& tag, const Attributes& a) {
  for (auto name : kTestAttributes) {
    const auto v = attr(a, name);
    if (stable(v)) return "[" + std::string(name) + "='" + std::string(*v) + "']";
  }
  if (const auto id = attr(a, "id"); stable(id)) return "#" + std::string(*id);
  if (const auto name = attr(a, "name"); stable(name)) {
    const bool tagged = tag == "input" || tag == "select" || tag == "textarea" || tag == "button";
    return (tagged ? tag : std::string()) + "[name='" + std::string(*name) + "']";
  }
  const auto aria = attr(a, "aria-label");
  if (usable(aria)) return tag + "[aria-label='" + std::string(*aria) + "']";
  // The placeholder is tried only when aria-label is absent; a present but blank one leads
  // straight on to the classes.
  if (!aria) {
    if (const auto ph = attr(a, "placeholder"); usable(ph)) return tag + "[placeholder='" + std::string(*ph) + "']";
  }
  if (auto it = a.find("class"); it != a.end()) {
    const auto kept = stable_class_names(it->second);
    if (!kept.empty()) {
      std::string s = tag;
      // All kept classes are joined, so a div with "card is-open wide" gives div.card.wide.
      for (auto c : kept) s.append(".").append(c);
      return s;
    }
  }
  if (const auto type = attr(a, "type"); usable(type)) return tag + "[type='" + std::string(*type) + "']";
  return tag;
}

// Unlike the CSS selector, this puts the label and visible text ahead of identifiers, so the two
// tend to rest on different traits of the element.
std::string fallback_xpath(const std::string& tag, const Attributes& a, std::string_view text) {
  const std::string head = "//" + tag;
  if (const auto aria = attr(a, "aria-label"); usable(aria)) return head + "[@aria-label=" + xpath_literal(*aria) + "]";
  // The limit of 60 counts bytes, so non-ASCII text reaches it with fewer characters. Text with a
  // line break is passed over because normalize-space() turns breaks into spaces and the
  // comparison could not succeed.
  if (!text.empty() && text.size() <= 60 && text.find_first_of("\r\n") == std::string_view::npos)
    return head + "[normalize-space()=" + xpath_literal(text) + "]";
  if (is_form_field(tag)) {
    // A blank name goes straight to the test attributes, past the placeholder.
    if (const auto name = attr(a, "name")) {
      if (!name->empty()) return head + "[@name=" + xpath_literal(*name) + "]";
    } else if (const auto ph = attr(a, "placeholder"); usable(ph)) {
      return head + "[@placeholder=" + xpath_literal(*ph) + "]";
    }
  }
  for (std::size_t i = 0; i < 5; ++i) {
    const auto v = attr(a, kTestAttributes[i]);
    if (stable(v)) return head + "[@" + std::string(kTestAttributes[i]) + "=" + xpath_literal(*v) + "]";
  }
  if (const auto id = attr(a, "id"); stable(id)) return head + "[@id=" + xpath_literal(*id) + "]";
  if (const auto type = attr(a, "type"); usable(type)) return head + "[@type=" + xpath_literal(*type) + "]";
  return head;
}

// Keeps points outside the viewport on its edge: 2400 / 1920 is 1.25 and becomes 1.
float clamp_unit(double x) { return static_cast<float>(std::clamp(x, 0.0, 1.0)); }

}  // namespace

bool is_dynamic_identifier(std::string_view value) {
  const std::string_view v = trimmed(value);
  if (v.empty()) return true;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  // The patterns are searched for inside the value, so a UUID in the middle of a longer name is
  // enough; those that depend on position carry their own anchors.
  return std::any_of(dynamic_patterns().begin(), dynamic_patterns().end(),
                     [&](const core::Regex& r) { return r.contains(v); });
}

bool is_state_class(std::string_view class_name) {
  const std::string c = core::ascii_lower(class_name);
  if (std::find(kStateClasses.begin(), kStateClasses.end(), c) != kStateClasses.end()) return true;
  // Prefixes and suffixes catch names beyond the list, such as "has-error" or "Nav-Active". The
  // hyphen is part of the suffix, so "interactive" is kept.
  if (c.starts_with("is-") || c.starts_with("has-")) return true;
  return c.ends_with("-hover") || c.ends_with("-hovered") || c.ends_with("-active") || c.ends_with("-focused");
}

// The returned views point into raw and are valid only as long as it is. "btn css-1x2y is-active
// primary" yields btn and primary.
std::vector<std::string_view> stable_class_names(std::string_view raw) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  auto close = [&](std::size_t end) {
    if (start == std::string_view::npos) return;
    const std::string_view piece = raw.substr(start, end - start);
    // Reset before the filters return, so that a dropped name does not run on into the next one.
    start = std::string_view::npos;
    if (piece.starts_with("css-") || piece.starts_with("style-")) return;
    if (is_dynamic_identifier(piece) || is_state_class(piece)) return;
    out.push_back(piece);
  };
  while (pos < raw.size()) {
    const auto cp = core::decode_utf8_at(raw, pos);
    // A byte that does not decode as UTF-8 counts as one byte of a name, which keeps the scan
    // moving forward.
    const std::size_t len = cp ? cp->length : 1;
    if (cp && core::is_white_space(cp->value)) {
      close(pos);
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  // The last name has no white space after it to close it; after trailing white space this call
  // does nothing.
  close(raw.size());
  return out;
}

// XPath 1.0 has no escapes inside literals, so the text takes whichever quote it does not contain.
// With both kinds present it is split at the single quotes: a'b"c becomes concat('a', "'", 'b"c',
// ''), where the final empty piece adds nothing to the value.
std::string xpath_literal(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  std::string out = "concat(";
  std::size_t start = 0;
  for (;;) {
    const auto quote = text.find('\'', start);
    out += "'";
    out += text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    out += "'";
    if (quote == std::string_view::npos) break;
    out += ", \"'\", ";
    start = quote + 1;
  }
  out += ", '')";
  return out;
}

proto::TriSelector Inspector::build_selectors(std::string_view tag_name, const Attributes& attributes,
                                              std::string_view text, const std::optional<proto::BoundingBox>& box,
                                              double viewport_width, double viewport_height,
                                              const std::optional<std::string>& nearby_label) {
  // The anchor keeps the tag in upper case while the CSS and XPath builders compare and write it
  // in lower case. A blank tag becomes DIV.
  std::string anchor_tag = core::ascii_upper(trimmed(tag_name));
  if (anchor_tag.empty()) anchor_tag = "DIV";
  const std::string tag = core::ascii_lower(anchor_tag);
  const std::string_view clean_text = trimmed(text);

  proto::SemanticAnchor anchor;
  anchor.tag_name = anchor_tag;
  anchor.text_content = std::string(clean_text);
  // A present but blank aria-label is still recorded as empty, distinct from an absent one,
  // whereas a blank role gives way to the one implied by the tag.
  if (const auto aria = attr(attributes, "aria-label")) anchor.aria_label = std::string(*aria);
  if (const auto role = attr(attributes, "role"); usable(role)) {
    anchor.aria_role = std::string(*role);
  } else {
    anchor.aria_role = implicit_role(tag, attributes);
  }
  if (box) {
    const double w = viewport_width > 0 ? viewport_width : 1920.0;
    const double h = viewport_height > 0 ? viewport_height : 1080.0;
    // The box's centre as a share of the viewport: x 860 and width 200 in 1920 give 960 / 1920 =
    // 0.5. Without a box the position stays unset.
    anchor.relative_pos =
        proto::NormalizedPoint{clamp_unit((box->x + box->width * 0.5) / w), clamp_unit((box->y + box->height * 0.5) / h)};
  }
  if (nearby_label) anchor.nearby_label = std::string(trimmed(*nearby_label));

  proto::TriSelector s;
  s.primary_selector = primary_selector(tag, attributes);
  s.fallback_xpath = fallback_xpath(tag, attributes, clean_text);
  s.semantic_anchor = std::move(anchor);
  return s;
}

}  // namespace brindlecrest::browser::inspector
