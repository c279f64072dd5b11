/*
 * Turns address text into a WebUrl and judges from the parsed form whether an assistant may open
 * it. parse_web_url cuts off scheme, user information and port and hands the host to parse_host,
 * which gives names, IPv4 and IPv6 addresses one serialized spelling. The locality tests run a
 * host through the same parsers, so a number in disguise is compared by its bits. The check
 * functions build on both and return the problem as text; no value means no problem was found. No
 * state is kept between calls.
 */
#include "app/web_address.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace brindlecrest::app {

namespace {

// Compares in lower case only, so the caller lowers the scheme first. The answer decides whether a
// backslash counts as a slash and whether the host is decoded and checked as a domain.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Browsers strip leading and trailing C0 controls and blanks and drop tabs and line breaks anywhere.
std::string clean_input(std::string_view text) {
  // The cast to unsigned char matters: where char is signed, a UTF-8 byte at either edge would be
  // negative and be stripped as a blank.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (char c : text.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Runs on the host after percent decoding, so an escaped "%2F" arrives as "/" and refuses the
// host. A "%" still left after decoding refuses it too.
bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

// One IPv4 part: decimal, 0x-hex, or octal with a leading zero.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" has no digits left and counts as 0. A lone "0" stays decimal, since the octal
  // branch needs two characters.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  // "0x7f" gives 7, then 7 * 16 + 15 = 127, and "010" gives 8. Or-ing 0x20 lowers the hex letter
  // before it is counted from 10.
  for (char c : part) {
    int d;
    if (ascii_digit(c)) d = c - '0';
    else if (radix == 16 && ascii_hex(c)) d = (c | 0x20) - 'a' + 10;
    else return std::nullopt;
    // Refuses the digits 8 and 9 in an octal part: "08" is no number at all, not a decimal 8.
    if (d >= radix) return std::nullopt;
    v = v * radix + static_cast<std::uint64_t>(d);
    // Keeps v small enough that the next multiplication by 16 cannot overflow 64 bits, however
    // many digits follow.
    if (v > 0xFFFFFFFFull * 256) return v;  // far too large already; the caller refuses it
  }
  return v;
}

// Empty parts are kept: "a..b" gives three parts and "a." ends in an empty one. Even empty text
// gives one part, so callers may use back() without a test. The parts are views into the text and
// must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    auto dot = text.find('.', at);
    parts.push_back(text.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

// Whether the host's last label is a number: then the whole host must be an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4". An empty host has a single
  // part, which must not be popped.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even where the number is malformed: "a.09" counts here, and
  // parse_ipv4 then refuses it instead of letting it pass as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), ascii_hex);
  return false;
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& p) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (p[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && p[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs, and best_len starting at 1 leaves a
    // single zero piece written as "0".
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own ":", so one more completes the "::".
      // The pieces 1, six zeros and 2 become "1:" + ":" + "2"; a run at the start has to write
      // both.
      out += i == 0 ? "::" : ":";
      // Stops on the last zero of the run, because the loop's own increment takes the final step.
      i += best_len - 1;
      continue;
    }
    std::string piece;
    // Digits are taken from the low end and put in front, so leading zeros never appear; the test
    // for an empty piece still lets the value 0 print one "0".
    for (unsigned v = p[i]; piece.empty() || v; v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i < 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> to_ascii_domain(const std::string& decoded) {
  const bool ascii = std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lower = core::ascii_lower(decoded);
  // A plain ASCII name needs only lower case. One with "xn--" goes through ICU although it is
  // ASCII, so that its encoded labels are validated.
  if (ascii && lower.find("xn--") == std::string::npos) return lower;
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A buffer that is still too small comes back as a failing status, so the name is refused rather
  // than cut short.
  std::string out(std::max<std::size_t>(lower.size() * 4 + 16, 64), '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, lower.data(), static_cast<int32_t>(lower.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // Browsers do not check hyphens or DNS lengths.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Two separate reports are read: status tells whether the call worked, info.errors what is wrong
  // with the name. A malformed name can leave status at success.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || n < 0 || n > static_cast<int32_t>(out.size()))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" also ends here, since its last character is not "]"; the substr below therefore
    // has at least two characters to drop.
    if (input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialize_ipv6(*v6);
  }
  if (!special) return std::string(input);  // opaque host: kept as written
  // The order matters: decode, map to ASCII, refuse forbidden characters, and only then look for a
  // number. Digits written with escapes or in full-width form are plain digits by the time
  // ends_in_number sees them.
  std::string decoded = core::percent_decode(input);
  auto domain = to_ascii_domain(decoded);
  if (!domain || domain->empty()) return std::nullopt;
  for (unsigned char c : *domain)
    if (forbidden_domain_char(c)) return std::nullopt;
  if (ends_in_number(*domain)) {
    auto v4 = parse_ipv4(*domain);
    // There is no way back to a name once the last label is a number: "example.256" is refused.
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return domain;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  // Drops one trailing dot only; in "1.2.3.4.." an empty part remains, which ipv4_number refuses.
  // Empty text fails the same way.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave: 8 * (5 - 1) = 32 bits when it
  // stands alone, 24 after one other number, 8 in the full dotted form.
  const std::size_t rest_bits = 8 * (5 - numbers.size());
  // The shift is done in 64 bits because rest_bits can be 32, a shift that a 32-bit type cannot
  // take.
  if (numbers.back() >= (std::uint64_t{1} << rest_bits)) return std::nullopt;
  std::uint64_t v = numbers.back();
  // For "127.1" v starts at 1 and gains 127 << 24, which makes 0x7F000001 or 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  if (in.size() >= 2 && in.front() == '[' && in.back() == ']') in = in.substr(1, in.size() - 2);
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none was seen. The "::" takes one index
  // itself, so it stands for at least one zero piece, and a second "::" is refused.
  int compress = -1;
  std::size_t i = 0;
  if (i < in.size() && in[i] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    // Text left over after eight pieces is refused, which also keeps a[piece] inside the array.
    if (piece == 8) return std::nullopt;
    // The ":" that ends a piece was already consumed below, so another one here is the second half
    // of a "::".
    if (in[i] == ':') {
      if (compress != -1) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < in.size() && ascii_hex(in[i])) {
      value = value * 16 + static_cast<unsigned>(ascii_digit(in[i]) ? in[i] - '0' : (in[i] | 0x20) - 'a' + 10);
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      // An embedded IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The first decimal number was read as hex digits before the dot showed what it was; go back
      // and read it again as decimal.
      i -= static_cast<std::size_t>(length);
      // The IPv4 part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (i < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (in[i] == '.' && seen < 4) ++i;
          else return std::nullopt;
        }
        if (i >= in.size() || !ascii_digit(in[i])) return std::nullopt;
        while (i < in.size() && ascii_digit(in[i])) {
          int d = in[i] - '0';
          // -1 means no digit yet. A zero followed by another digit is refused, so "01" is an
          // error here, whereas parse_ipv4 reads it as octal.
          if (v4 == -1) v4 = d;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + d;
          if (v4 > 255) return std::nullopt;
          ++i;
        }
        // Two numbers share a piece: for 192.168, 0xC0 comes first, then 0xC0 * 0x100 + 0xA8 =
        // 0xC0A8. The index moves on after the second and the fourth.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single ":" at the very end, as in "1:", is refused; in "1::" the second ":" is still to
      // come.
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    if (length == 0) return std::nullopt;
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end and leaves zeros in the gap. "1::2" has 1 at
    // index 0 and 2 at index 2, with compress 2 and piece 3; the one swap puts the 2 at index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  const std::string input = clean_input(text);
  std::size_t colon = 0;
  if (input.empty() || !ascii_alpha(input[0])) return std::nullopt;
  while (colon < input.size() && (ascii_alpha(input[colon]) || ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  // Relative text has no scheme and is refused, so "example.com" fails, while "example.com:80" is
  // read as having the scheme "example.com".
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  WebUrl url;
  url.scheme = core::ascii_lower(std::string_view(input).substr(0, colon));
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
  bool has_authority = false;
  if (url.special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);  // http:example.com too
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  // Without "//" all that follows the colon goes to rest and the host stays empty, as in
  // "mailto:a" or "file:/x".
  if (!has_authority) {
    url.rest = std::string(rest);
    return url;
  }
  // In a special scheme a backslash ends the authority too, so an "@" behind one belongs to the
  // path and cannot move the host.
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  url.rest = std::string(rest.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first ":" splits, so a password may contain more of them. An empty password is still
    // set, which tells "u:@host" from "u@host".
    if (auto c = info.find(':'); c != std::string_view::npos) {
      url.username = std::string(info.substr(0, c));
      url.password = std::string(info.substr(c + 1));
    } else {
      url.username = std::string(info);
    }
  }
  // The port follows the last ":" outside an IPv6 literal.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  // In "[::1]:8080" the last ":" comes after the "]" and starts a port; in "[::1]" it comes before
  // and belongs to the address.
  if (auto close = authority.rfind(']'), c = authority.rfind(':');
      c != std::string_view::npos && (close == std::string_view::npos || c > close)) {
    host_text = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char ch : *port_text) {
      if (!ascii_digit(ch)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(ch - '0');
      // Checked after each digit, so a long run of digits is refused before port can overflow.
      if (port > 65535) return std::nullopt;
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  // An empty host is allowed for "file" and for schemes that are not special, and then only
  // without user name, password or ":".
  if (host_text.empty()) {
    if (url.special && url.scheme != "file") return std::nullopt;
    if ((!url.username.empty() || url.password || port_text) ) return std::nullopt;
    return url;
  }
  auto host = parse_host(host_text, url.special);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (url.scheme == "file" && url.host == "localhost") url.host.clear();
  return url;
}

namespace {

// The IPv4 address an IPv6 one carries in its last 32 bits: mapped (::ffff:a.b.c.d), compatible
// (::a.b.c.d), translated (::ffff:0:a.b.c.d) and the well-known NAT64 prefix (64:ff9b::a.b.c.d).
// ::, ::1 and ::0.0.0.1 are the IPv6 addresses of their own.
std::optional<std::uint32_t> carried_ipv4(const std::array<std::uint16_t, 8>& p) {
  const std::uint32_t v4 = (std::uint32_t{p[6]} << 16) | p[7];
  const bool high_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  if (high_zero && p[5] == 0xFFFF) return v4;
  if (high_zero && p[5] == 0 && p[6] != 0) return v4;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0xFFFF && p[5] == 0) return v4;
  if (p[0] == 0x64 && p[1] == 0xFF9B && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0) return v4;
  return std::nullopt;
}

bool ipv4_local(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0xFFFFFFFFu || in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10);
}

}  // namespace

std::string normalize_host(std::string_view host) {
  std::string_view h = core::trim_white_space(host);
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string out = core::ascii_lower(h);
  if (out.starts_with("www.")) out.erase(0, 4);
  return out;
}
bool is_local_host(std::string_view host) {
  std::string_view h = host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  // Names are read the browser's way first: "2130706433", "0x7f.1" and "127.1" are all 127.0.0.1.
  if (h.find(':') == std::string_view::npos) {
    // Wrapping the host in an http address sends it through the whole host parser. When the result
    // is not IPv4 it is dropped, and the text itself is judged as a name below.
    if (auto parsed = parse_web_url("http://" + std::string(h) + "/"); parsed && !parsed->host.empty()) {
      if (auto v4 = parse_ipv4(parsed->host)) return ipv4_local(*v4);
    }
  }
  if (auto v6 = parse_ipv6(h)) {
    const auto& p = *v6;
    const bool high_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
    if (high_zero && p[5] == 0 && p[6] == 0 && (p[7] == 0 || p[7] == 1)) return true;
    // An address that carries an IPv4 one reaches the IPv4 host in it.
    if (auto v4 = carried_ipv4(p)) return ipv4_local(*v4);
    // The masks keep the network bits of fc00::/7 and fe80::/10, so fd12:: and febf:: both match.
    return (p[0] & 0xFE00) == 0xFC00 || (p[0] & 0xFFC0) == 0xFE80;
  }
  if (h.find(':') != std::string_view::npos) return false;
  const std::string name = core::ascii_lower(h);
  std::string_view n = name;
  while (!n.empty() && n.back() == '.') n.remove_suffix(1);  // "localhost." is localhost
  // An empty name and one without a dot, such as "intranet", count as local too.
  return n.empty() || n == "localhost" || n.ends_with(".localhost") || n.ends_with(".local") ||
         n.ends_with(".internal") || n.ends_with(".lan") || n.find('.') == std::string_view::npos;
}
std::optional<std::string> web_address_problem(std::string_view t) {
  auto parsed = parse_web_url(t);
  if (!parsed) return "'" + std::string(t) + "' is not an absolute URL (start with https://)";
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return "only http and https URLs can be opened, not '" + parsed->scheme + ":'";
  // A password that is present but empty is refused as well, since the optional is tested and not
  // its text.
  if (!parsed->username.empty() || parsed->password) return "the URL must not contain a user name or password";
  return std::nullopt;
}
bool is_link_local_host(std::string_view host) {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.find(':') == std::string_view::npos) {
    auto parsed = parse_web_url("http://" + std::string(h) + "/");
    if (!parsed || parsed->host.empty()) return false;
    auto v4 = parse_ipv4(parsed->host);
    return v4 && (*v4 >> 16) == 0xA9FE;
  }
  auto v6 = parse_ipv6(h);
  if (!v6) return false;
  const auto& p = *v6;
  // Besides the IPv6 range, an IPv6 address carrying 169.254.x.x is caught below, where the upper
  // 16 bits are compared with 0xA9FE.
  if ((p[0] & 0xFFC0) == 0xFE80) return true;
  const auto v4 = carried_ipv4(p);
  return v4 && (*v4 >> 16) == 0xA9FE;
}

namespace {

std::optional<std::uint16_t> effective_port(const WebUrl& url) {
  if (url.port) return url.port;
  return default_port(url.scheme);
}

std::string local_address_text(std::string_view what) {
  return std::string(what) +
         " is an address on this computer or the local network, and nobody is asked here whether an assistant may "
         "open it; open such a page yourself in Brindlecrest Desktop";
}

}  // namespace

std::optional<std::string> check_assistant_address(std::string_view url) {
  const std::string_view t = core::trim_white_space(url);
  if (t.empty()) return "the URL is empty";
  if (auto problem = web_address_problem(t)) return problem;
  // Can be dereferenced without a test, because web_address_problem has just parsed the same text
  // and found no problem.
  const auto parsed = parse_web_url(t);
  if (parsed->host.empty()) return "'" + std::string(t) + "' has no host";
  // Must come before the local test: link-local addresses are local too, and would otherwise get
  // the message that suggests opening the page oneself.
  if (is_link_local_host(parsed->host))
    return parsed->host + " is a link-local address, where a cloud machine hands out its credentials; it is never opened";
  if (is_local_host(parsed->host)) return local_address_text(parsed->host);
  return std::nullopt;
}

std::optional<std::string> check_assistant_document(std::string_view url) {
  const std::string_view t = core::trim_white_space(url);
  // What a page makes of its own content, the browser's own error page, or nothing at all: no
  // address is reached.
  for (std::string_view own : {"about:", "data:", "blob:", "chrome-error:"})
    if (t.size() >= own.size() && core::ascii_lower(t.substr(0, own.size())) == own) return std::nullopt;
  return check_assistant_address(t);
}

std::optional<std::string> check_assistant_served_from(std::string_view url, std::string_view remote_ip,
                                                       std::optional<std::uint16_t> remote_port,
                                                       std::string_view address_space) {
  // An address that does not parse or has no host gives no problem here, so this check adds to
  // check_assistant_address and does not replace it.
  const auto parsed = parse_web_url(core::trim_white_space(url));
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string ip(remote_ip);
  if (ip.find(':') != std::string::npos && !ip.starts_with('[')) ip = "[" + ip + "]";
  // Through a proxy the browser reaches the proxy, wherever that is; the site is where the proxy
  // takes it. A direct connection reaches the address at the address's own port, and the browser
  // says how it counts the address it reached ("Unknown" through a proxy).
  const bool direct = remote_port && remote_port == effective_port(*parsed);
  const bool link_local = !ip.empty() && is_link_local_host(ip);
  // The test for empty text is needed: is_local_host counts an empty host as local, so an
  // unreported address would be refused.
  const bool local = !ip.empty() && is_local_host(ip);
  const bool browser_says_local =
      address_space == "Loopback" || address_space == "Local" || address_space == "Private";
  // Either sign is enough: the browser's own word, or a local address on a direct connection. A
  // proxy on this computer alone refuses nothing.
  if (!browser_says_local && !(direct && (link_local || local))) return std::nullopt;
  const std::string served =
      parsed->host + ", served from " +
      (ip.empty() ? std::string(address_space == "Loopback" ? "a loopback address" : "an address on the local network")
                  : ip) +
      ",";
  if (link_local)
    return served + " is a link-local address, where a cloud machine hands out its credentials; it is never opened";
  return local_address_text(served);
}

std::string assistant_stopped_by_browser(std::string_view url) {
  const auto parsed = parse_web_url(core::trim_white_space(url));
  // Falls back to the text as given, so the message names something even when the address does not
  // parse.
  const std::string host = parsed && !parsed->host.empty() ? parsed->host : std::string(url);
  return local_address_text(host + ", as the browser resolves it,");
}

std::optional<std::pair<std::string, std::uint16_t>> resolvable_host(std::string_view url) {
  const auto parsed = parse_web_url(core::trim_white_space(url));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
  // The parsed host is already serialized, so a bracket or a dotted IPv4 marks every IP literal,
  // including one written as "0x7f.1".
  if (parsed->host.starts_with('[') || parse_ipv4(parsed->host)) return std::nullopt;
  const auto port = effective_port(*parsed);
  if (!port) return std::nullopt;
  return std::pair{parsed->host, *port};
}

std::optional<std::string> assistant_address_refusal(std::string_view url) {
  auto problem = check_assistant_address(url);
  if (!problem) return std::nullopt;
  return "Invalid URL: " + *problem + ".";
}

}  // namespace brindlecrest::app
