/*
 * Judges clicks, typing and navigation by running the specific tests first and leaving whatever
 * they do not settle to ordinary_decision, where suspected injection and the autonomy mode decide.
 * Documents and the addresses they were served from go through the assistant's own rules, with an
 * exception for local hosts found in known_hosts. That set is matched against normalized names, so
 * entries must be normalized before they go in, as page_host and hosts_in_text do. Nothing here
 * modifies the context it is given.
 */
#include "app/agent/guard.hpp"

#include <unicode/uchar.h>

#include <array>

#include "app/agent/untrusted.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace brindlecrest::app::agent {

namespace {

// Order matters when a name holds several of these, because the first match is the one quoted to
// the user. The length is written out: entries beyond it do not compile, while a larger number
// would leave empty words at the end.
constexpr std::array<std::string_view, 41> kRiskyWords = {
    "pay", "purchase", "buy now", "place order", "checkout", "subscribe", "donate", "transfer", "withdraw",
    "send money", "delete", "remove account", "deactivate", "close account", "unsubscribe", "confirm order",
    "publish", "post", "tweet", "send message", "send email", "authorize", "grant access", "allow access",
    "sign out everywhere", "reset password", "change password", "thanh toán", "mua ngay", "đặt hàng",
    "chuyển khoản", "chuyển tiền", "rút tiền", "xóa", "xoá", "hủy tài khoản", "huỷ tài khoản", "đăng bài",
    "gửi tin", "cấp quyền", "đổi mật khẩu",
};

std::string pick(const GuardContext& ctx, std::string_view en, std::string_view vi) {
  return std::string(ctx.vietnamese ? vi : en);
}

bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Beyond ASCII, the Unicode letter and number categories count, so "đ" next to a word prevents a
  // match just as "d" does.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Whether `word` occurs in `text` with no letter or digit right before or after it.
bool occurs_as_word(std::string_view text, std::string_view word) {
  // The search resumes one byte after a rejected hit, not at the end of the text. In "paypal pay"
  // the hit at 0 is followed by "p" and skipped; the one at 7 has a space before it and nothing
  // after, so it counts.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (at > 0) {
      // A neighbour that cannot be decoded counts as a boundary, which leans towards a match and
      // so towards asking.
      auto before = core::decode_utf8_before(text, at);
      if (before && alphanumeric(before->value)) continue;
    }
    const std::size_t end = at + word.size();
    if (end < text.size()) {
      auto after = core::decode_utf8_at(text, end);
      if (after && alphanumeric(after->value)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

namespace guard {

GuardDecision ordinary_decision(const GuardContext& ctx) {
  // Tested before the mode, so that Auto does not let actions through once a page has raised
  // suspicion.
  if (ctx.injection_suspected)
    return GuardDecision::ask(pick(ctx,
                                   "A page in this session contained text that looks like instructions aimed at the "
                                   "AI, so every action is confirmed with you.",
                                   "Một trang trong phiên này chứa nội dung giống lệnh nhắm vào AI, nên mọi thao tác "
                                   "đều cần bạn xác nhận."));
  if (ctx.mode == AutonomyMode::Auto) return GuardDecision::allow();
  return GuardDecision::ask(pick(ctx, "Step-by-step approval is on.", "Chế độ duyệt từng bước đang bật."));
}

GuardDecision check_pointer_target(const GuardContext& ctx, std::string_view element_name) {
  // Compatibility forms and case are folded first, so "ＰＡＹ" or "Ｄelete" match like the plain words.
  const std::string folded = session::fold_for_matching(element_name);
  // Folded once, on the first call, and kept in the order of kRiskyWords: the index of a match
  // below also picks the original spelling for the message.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (auto w : kRiskyWords) out.push_back(session::fold_for_matching(w));
    return out;
  }();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!occurs_as_word(folded, words[i])) continue;
    const std::string name(core::trim_white_space(element_name));
    return GuardDecision::ask("\"" + name + "\"" +
                              pick(ctx, " looks like an action that cannot be undone (matched ",
                                   " có vẻ là thao tác không hoàn tác được (khớp ") +
                              "\"" + std::string(kRiskyWords[i]) + "\").");
  }
  return ordinary_decision(ctx);
}

GuardDecision check_typing(const GuardContext& ctx, bool secret_field, std::string_view text) {
  // A literal value is blocked in either mode, and so is empty text, which is no placeholder. A
  // placeholder is not approved by this test; it still goes through the ordinary decision.
  if (secret_field && !is_placeholder(text))
    return GuardDecision::block(pick(ctx,
                                     "Secret fields are only filled from a workflow parameter such as "
                                     "{{parameters.password}}; the value itself must never be written by the AI.",
                                     "Ô bí mật chỉ được điền từ tham số của quy trình như {{parameters.password}}; AI "
                                     "không bao giờ được tự viết giá trị đó."));
  return ordinary_decision(ctx);
}

// The blocking tests come first, so neither the mode nor an earlier approval can turn them into a
// question. An address that passes them is asked about if it is local or unknown; only a known,
// non-local host reaches the ordinary decision.
GuardDecision check_navigation(const GuardContext& ctx, std::string_view url) {
  const std::string given(url);
  auto parsed = parse_web_url(core::trim_white_space(url));
  if (!parsed)
    return GuardDecision::block("'" + given + pick(ctx, "' is not an absolute URL", "' không phải là URL tuyệt đối"));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return GuardDecision::block(pick(ctx, "Only http and https pages can be opened, not '",
                                     "Chỉ mở được trang http và https, không phải '") +
                                parsed->scheme + ":'");
  if (!parsed->username.empty() || parsed->password)
    return GuardDecision::block(pick(ctx, "URLs that carry a user name or password are not opened",
                                     "Không mở các URL có chứa tên người dùng hoặc mật khẩu"));
  if (parsed->host.empty())
    return GuardDecision::block("'" + given + pick(ctx, "' has no host", "' không có máy chủ"));
  // Must precede the local and known-host tests, which would otherwise settle for a question or
  // less.
  if (is_link_local_host(parsed->host))
    return GuardDecision::block(parsed->host + pick(ctx, " is a link-local address, which is never opened.",
                                                    " là địa chỉ link-local, không bao giờ được mở."));
  // Comes before the known-host test, so navigating to a local address is asked about even when
  // its host is already known and the mode is Auto.
  if (is_local_host(parsed->host))
    return GuardDecision::ask(parsed->host + pick(ctx, " is an address on this computer or the local network.",
                                                  " là địa chỉ trên máy này hoặc trong mạng nội bộ."));
  if (is_known_host(ctx, parsed->host)) return ordinary_decision(ctx);
  return GuardDecision::ask(parsed->host + pick(ctx, " is not a site you mentioned or approved in this session.",
                                                " không phải trang bạn đã nhắc tới hoặc đã cho phép trong phiên này."));
}

namespace {

// A local address (never link-local) the user named or approved, opened as a web page.
bool approved_local(const GuardContext& ctx, std::string_view url) {
  // Scheme and credentials are tested again here because a true result overrides the assistant's
  // refusal entirely, without going through check_navigation.
  auto parsed = parse_web_url(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->username.empty() &&
         !parsed->password && !parsed->host.empty() && !is_link_local_host(parsed->host) &&
         is_local_host(parsed->host) && is_known_host(ctx, parsed->host);
}

}  // namespace

std::optional<std::string> check_document(const GuardContext& ctx, std::string_view url) {
  auto problem = check_assistant_document(url);
  if (!problem || approved_local(ctx, url)) return std::nullopt;
  // In the session's words where it has them.
  GuardContext strict = ctx;
  // With the session's own AskEachStep, an otherwise ordinary address would yield the step-by-step
  // message as its reason. Auto removes that, so a reason found below concerns the address or the
  // suspected injection. The refusal itself is already settled; this only chooses its wording.
  strict.mode = AutonomyMode::Auto;
  GuardDecision d = check_navigation(strict, url);
  if (d.kind != GuardDecision::Kind::Allow && !d.reason.empty()) return std::move(d.reason);
  return problem;
}

std::optional<std::string> check_served_from(const GuardContext& ctx, std::string_view url, std::string_view remote_ip,
                                             std::optional<std::uint16_t> remote_port, std::string_view address_space) {
  auto problem = check_assistant_served_from(url, remote_ip, remote_port, address_space);
  if (!problem) return std::nullopt;
  // Tested before the exception for approved names, so a known local name that was served from a
  // link-local address stays refused. An empty remote address skips this test.
  if (!remote_ip.empty() && is_link_local_host(remote_ip)) return problem;
  if (approved_local(ctx, url)) return std::nullopt;
  return problem;
}

bool is_placeholder(std::string_view text) {
  const std::string_view t = core::trim_white_space(text);
  // The length test also keeps the subtraction below from wrapping around on short input such as
  // "{{}".
  if (t.size() < 4 || !t.starts_with("{{") || !t.ends_with("}}")) return false;
  const std::string_view inner = t.substr(2, t.size() - 4);
  // Text with two placeholders is not one placeholder: "{{a}}{{b}}" leaves "a}}{{b" inside and
  // fails.
  return !core::is_blank(inner) && inner.find("{{") == std::string_view::npos &&
         inner.find("}}") == std::string_view::npos;
}

bool is_known_host(const GuardContext& ctx, std::string_view host) {
  const std::string n = normalize_host(host);
  // A known host covers its subdomains, but not the reverse. With "example.com" known,
  // "shop.example.com" has a dot at index 16 - 11 - 1 = 4 and matches, while "notexample.com" has
  // "t" at index 2 and does not.
  for (const auto& k : ctx.known_hosts)
    if (n == k || (n.size() > k.size() && n.ends_with(k) && n[n.size() - k.size() - 1] == '.')) return true;
  return false;
}

std::vector<std::string> hosts_in_text(std::string_view text) {
  std::vector<std::string> hosts;
  auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' ||
           c == '(' || c == ')' || c == ',' || c == '<' || c == '>';
  };
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && separator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string_view token = text.substr(at, end - at);
    at = end;
    // Only tokens that spell out a lower-case http or https scheme are considered, so a bare
    // "example.com" in the text adds no host.
    const bool http = token.size() > 6 && token.starts_with("http://");
    const bool https = token.size() > 7 && token.starts_with("https://");
    if (!http && !https) continue;
    while (!token.empty() && std::string_view("!.:;?").find(token.back()) != std::string_view::npos)
      token.remove_suffix(1);
    if (auto url = parse_web_url(token); url && !url->host.empty()) hosts.push_back(normalize_host(url->host));
  }
  return hosts;
}

std::optional<std::string> check_url(std::string_view url) {
  const std::string_view t = core::trim_white_space(url);
  if (t.empty()) return "the URL is empty";
  if (!t.contains("{{")) return web_address_problem(t);
  // A placeholder at the start gives the scheme and host when it is filled in; what follows it
  // may only go on with a path. Elsewhere a stand-in value shows what the address becomes.
  if (t.starts_with("{{")) {
    const auto close = t.find("}}");
    if (close == std::string_view::npos) return "'" + std::string(t) + "' is not an absolute URL (start with https://)";
    const std::string_view after = t.substr(close + 2);
    // "{{base}}/login" is accepted, whereas "{{base}}.example.com" is not, since the text after
    // the placeholder would alter the host it supplies.
    if (after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#') return std::nullopt;
    return "a placeholder at the start of the URL must stand for the whole address up to its path";
  }
  std::string filled;
  for (std::size_t at = 0; at < t.size();) {
    const auto open = t.find("{{", at);
    const auto close = open == std::string_view::npos ? open : t.find("}}", open);
    if (close == std::string_view::npos) {
      filled += t.substr(at);
      break;
    }
    filled += t.substr(at, open - at);
    filled += 'x';
    at = close + 2;
  }
  return web_address_problem(filled);
}

}  // namespace guard

namespace session {

void page_host(std::set<std::string>& known_hosts, std::string_view url) {
  auto parsed = parse_web_url(url);
  // Hosts are stored in the normalized form is_known_host compares with; the set absorbs repeats.
  if (!parsed || parsed->host.empty()) return;
  known_hosts.insert(normalize_host(parsed->host));
}

}  // namespace session

}  // namespace brindlecrest::app::agent
