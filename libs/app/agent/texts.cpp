/*
 * Words the agent's steps and their outcomes for the user, with a flag choosing Vietnamese over
 * English, and reads {{parameters.name}} placeholders. The placeholder readers share one rule for
 * names, and typed literals are replaced by a general phrase. Failures take two routes: browser
 * errors quote the first line of the message, while tool results are matched against a rule table
 * and only the matching reason is shown. Nothing is kept between calls.
 */
#include "app/agent/texts.hpp"

#include <charconv>

#include "app/agent/guard.hpp"
#include "core/text.hpp"

namespace brindlecrest::app::agent::session {

namespace {
std::string pick(bool vi, std::string_view en, std::string_view v) { return std::string(vi ? v : en); }
}  // namespace

// A label or name of blanks counts as missing. The fallback holds the ref, as in "button e3", so
// unnamed elements can still be told apart.
std::string element_display_name(const browser::page_snapshot::SnapshotElement& element) {
  if (auto l = core::trim_white_space(element.label); !l.empty()) return std::string(l);
  if (auto n = core::trim_white_space(element.name); !n.empty()) return std::string(n);
  return element.tag + " " + element.ref_id;
}

// Same order of choice as element_display_name, but an unnamed element gets a general phrase by
// its tag and the ref is not shown.
std::string element_description(const browser::page_snapshot::SnapshotElement& element, bool vi) {
  if (auto l = core::trim_white_space(element.label); !l.empty()) return std::string(l);
  if (auto n = core::trim_white_space(element.name); !n.empty()) return std::string(n);
  if (element.tag == "button") return pick(vi, "the button", "nút này");
  if (element.tag == "input" || element.tag == "select" || element.tag == "textarea")
    return pick(vi, "the field", "ô này");
  return pick(vi, "the element", "phần tử này");
}

// Compares plain ASCII ranges, so the locale has no influence. "user_1" passes; "1user", "User"
// and an empty text do not.
bool is_parameter_name(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The whole text has to be one placeholder, blanks around it or inside the braces aside: "{{
// parameters.code }}" gives "code", while "id {{parameters.code}}" gives nothing.
std::optional<std::string> placeholder_name(std::string_view text) {
  const auto t = core::trim_white_space(text);
  if (t.size() < 4 || !t.starts_with("{{") || !t.ends_with("}}")) return std::nullopt;
  const auto inner = core::trim_white_space(t.substr(2, t.size() - 4));
  if (!inner.starts_with("parameters.")) return std::nullopt;
  // 11 is the length of "parameters."; the prefix test above guarantees that many characters.
  const auto name = inner.substr(11);
  if (!is_parameter_name(name)) return std::nullopt;
  return std::string(name);
}

// Text without placeholders gives an empty list, not an error. Otherwise one malformed placeholder
// rejects the whole text.
core::Result<std::vector<std::string>, std::string> parameter_names_in(std::string_view text) {
  std::vector<std::string> names;
  std::size_t found = 0, at = 0;
  std::vector<std::string_view> placeholders;
  for (;;) {
    auto open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    placeholders.push_back(core::trim_white_space(text.substr(open + 2, close - open - 2)));
    at = close + 2;
  }
  // Counts the openings again without pairing them, which exposes an unclosed or nested one. In
  // "{{a {{parameters.b}}" the first pass finds one pair but this loop counts two, so the text is
  // refused.
  for (std::size_t p = text.find("{{"); p != std::string_view::npos; p = text.find("{{", p + 2)) ++found;
  if (found != placeholders.size()) return core::Err(std::string(kBadPlaceholder));
  for (auto p : placeholders) {
    if (!p.starts_with("parameters.") || !is_parameter_name(p.substr(11))) return core::Err(std::string(kBadPlaceholder));
    std::string name(p.substr(11));
    // A linear search instead of a set keeps the names in order of first use.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

// A literal is never repeated, since it may be something private the step typed. A parameter shows
// its label, or its name when the label is blank: "Code (you fill it in at run time)".
std::string typed_value_text(std::string_view text, std::string_view parameter_label, bool vi) {
  if (auto name = placeholder_name(text)) {
    auto label = core::trim_white_space(parameter_label);
    return (label.empty() ? *name : std::string(label)) + pick(vi, " (you fill it in at run time)", " (bạn điền khi chạy)");
  }
  if (guard::is_placeholder(text)) return std::string(text);
  return pick(vi, "a value", "một giá trị");
}

// Works in two passes: each placeholder becomes a phrase, then runs of white space shrink to one
// blank. "Type {{parameters.pin}}  now" becomes "Type the value now".
std::string hide_placeholders(std::string_view text, bool vi) {
  std::string replaced;
  std::size_t at = 0;
  for (;;) {
    auto open = text.find("{{", at);
    if (open == std::string_view::npos) {
      replaced += text.substr(at);
      break;
    }
    replaced += text.substr(at, open - at);
    replaced += pick(vi, "the value", "giá trị");
    auto close = text.find("}}", open + 2);
    // An opening without an end hides the rest of the text, as there is no telling where the
    // placeholder stops.
    if (close == std::string_view::npos) break;
    at = close + 2;
  }
  std::string out;
  bool blank = false;
  for (char c : replaced) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A blank is only remembered here and written before the next visible character, so none
      // appears at the start or the end.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string first_line(std::string_view text) {
  auto lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  // A carriage return is dropped only as part of a CRLF line end.
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. Stopping at the lead
    // byte of character 201 never leaves half a character behind.
    const bool lead = (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    if (lead && ++chars > 200) break;
    out += line[i];
  }
  return out;
}

std::string browser_error_detail(std::string_view step_text, std::string_view error_text, bool vi) {
  return pick(vi, "Browser error while “", "Trình duyệt báo lỗi khi “") + std::string(step_text) + "”: " +
         first_line(error_text);
}

std::string outcome_text(std::string_view step, std::string_view result, bool vi) {
  // Tested on the whole result, prefix included, because declining has its own sentence and is not
  // worded as a failure.
  if (core::ascii_lower(core::trim_white_space(result)) == "error: the user declined this action")
    return pick(vi, "You declined “", "Bạn đã từ chối “") + std::string(step) + "”.";
  std::string_view r = result;
  if (r.size() > 6 && r.starts_with("ERROR: ")) r.remove_prefix(7);
  while (!r.empty() && (r.front() == ' ' || r.front() == '\t' || r.front() == '\n')) r.remove_prefix(1);
  // The rules see lower-cased text, so a literal in a rule has to be lower case or it can never
  // match.
  const std::string e = core::ascii_lower(r);
  struct Rule {
    bool (*test)(const std::string&);
    std::string_view en, vi;
  };
  // The first match wins: a text that starts with "not allowed:" and also mentions "arguments of
  // tool call" is reported as blocked. The literals repeat the wording of errors made elsewhere,
  // such as kBadPlaceholder and the "no workflow with that id" result of AppDataTools, so the two
  // must change together.
  static const Rule rules[] = {
      {[](const std::string& e) { return e.starts_with("not allowed:"); }, "the safety rules blocked this action",
       "quy tắc an toàn đã chặn thao tác này"},
      {[](const std::string& e) { return e.starts_with("unknown element ref"); },
       "the page element is no longer available", "phần tử trên trang không còn khả dụng"},
      {[](const std::string& e) { return e.starts_with("element ") && e.find(" is disabled") != std::string::npos; },
       "the page element is no longer available", "phần tử trên trang không còn khả dụng"},
      {[](const std::string& e) { return e.starts_with("placeholders must look like"); },
       "the step arguments are invalid", "tham số của bước không hợp lệ"},
      {[](const std::string& e) { return e.find("arguments of tool call") != std::string::npos; },
       "the step arguments are invalid", "tham số của bước không hợp lệ"},
      {[](const std::string& e) { return e.starts_with("the ai answered in a form that could not be used"); },
       "the step arguments are invalid", "tham số của bước không hợp lệ"},
      {[](const std::string& e) { return e.starts_with("the user did not provide the value"); },
       "the requested value was not provided", "bạn chưa cung cấp giá trị được yêu cầu"},
      {[](const std::string& e) { return e.starts_with("the plan was rejected"); },
       "the workflow draft could not be used", "không thể dùng bản nháp quy trình này"},
      {[](const std::string& e) { return e.starts_with("no browser is attached"); },
       "no browser profile is attached to this conversation", "cuộc trò chuyện này chưa gắn với hồ sơ trình duyệt nào"},
      {[](const std::string& e) { return e.starts_with("no workflow with that id"); },
       "the saved workflow could not be found", "không tìm thấy quy trình đã lưu"},
      {[](const std::string& e) { return e.starts_with("no failed run with that id"); },
       "the failed run could not be found", "không tìm thấy lần chạy thất bại"},
      {[](const std::string& e) { return e.starts_with("unknown tool"); }, "this agent step is not supported",
       "bước này không được hỗ trợ"},
  };
  // Used when no rule matches, so the raw result text does not reach the user.
  std::string_view reason_en = "the step could not be completed", reason_vi = "không thể hoàn tất bước này";
  for (const auto& rule : rules)
    if (rule.test(e)) {
      reason_en = rule.en;
      reason_vi = rule.vi;
      break;
    }
  return pick(vi, "Could not complete “", "Không thể hoàn tất “") + std::string(step) + "”: " +
         std::string(vi ? reason_vi : reason_en) + ".";
}

std::string shortest_number(double v) {
  char buf[64];
  // Without a format argument to_chars takes the shorter of fixed and scientific notation. That is
  // at most 24 characters for a double, so the buffer always suffices and the error code needs no
  // check.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

AgentTurnErrorKind classify_llm_error(const llm::LlmError& error) { return turn_error_kind_of(error); }

std::string agent_language_name(std::string_view code) {
  const std::string_view t = core::trim_white_space(code);
  // Lower case serves the comparison only; any other code is returned in its own spelling.
  const std::string lower = core::ascii_lower(t);
  if (lower == "vi") return "Vietnamese";
  if (lower.empty() || lower == "en") return "English";
  // The first 40 characters (a character is a lead byte and its continuations).
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      // Reached at the lead byte of character 41, so the cut falls between characters.
      if (chars == 40) return std::string(t.substr(0, i));
      ++chars;
    }
  }
  return std::string(t);
}

}  // namespace brindlecrest::app::agent::session
