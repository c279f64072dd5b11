/*
 * Decides whether a URL lies inside a navigation scope, builds the standard capability grants, and
 * renders scopes and capabilities as debug text and as JSON. A check enters through
 * NavigationScope::admits, which visits the scope variant and hands the URL to the helper for the
 * held alternative. The localhost and test-domain helpers share parse_authority_url and refuse a
 * URL it cannot split. The debug and JSON writers walk the same variants separately, so a change
 * to one form leaves the other as it was.
 */
#include "proto/capability.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/text.hpp"
#include "proto/text.hpp"

namespace brindlecrest::proto {
namespace {

// Merges several lambdas into one callable, so std::visit picks the overload by the held
// alternative. A visit that lacks a lambda for some alternative does not compile, which forces a
// new alternative to be handled at each visit here.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang before 17 does not deduce an aggregate's template arguments on its own.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Both views point into the URL text given to parse_authority_url, so a ParsedUrl must not outlive
// that text. The scheme keeps its original letter case.
struct ParsedUrl {
  std::string_view scheme;
  std::string_view host;
};

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits "scheme://authority..." and returns the host of a hierarchical URL, or nullopt
// when the URL has no usable authority. Userinfo is refused outright: a host test that
// let it through could be fooled by "http://127.0.0.1:80@evil.example/". A backslash ends
// the authority as browsers treat it like a slash, and a port must be decimal digits.
std::optional<ParsedUrl> parse_authority_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (!is_scheme_char(scheme[i], i == 0)) return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  auto colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    // The split is at the first colon, so a second colon falls into the port text and fails the
    // digit test. An empty port passes, because all_of holds for an empty range.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  // Percent escapes and stray characters would be decoded or rejected differently by the
  // browser than by this test; a host we cannot read as plain is not admitted.
  for (char c : host) {
    // Without the cast a byte above 0x7F would be negative where char is signed, and would be
    // refused as if it were a control character.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '%' || c == '[' || c == ']' || c == '^' || c == '|' || c == '<' || c == '>' ||
        c == '"' || c == '`' || c == '{' || c == '}') {
      return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  return ParsedUrl{scheme, host};
}

bool admits_localhost(std::string_view url) {
  if (url.starts_with("file://") || url.starts_with("about:")) return true;
  auto parsed = parse_authority_url(url);
  if (!parsed) return false;
  if (parsed->scheme != "http" && parsed->scheme != "https") return false;
  return parsed->host == "localhost" || parsed->host == "127.0.0.1";
}

bool admits_test_domains(const std::vector<std::string>& domains, std::string_view url) {
  auto parsed = parse_authority_url(url);
  if (!parsed) return false;
  // A test-domain scope is for web pages; other schemes (javascript:, data:) would run or
  // show content that no listed host served. Schemes are case-insensitive in URLs.
  std::string scheme = core::ascii_lower(parsed->scheme);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view host = parsed->host;
  // An empty domain list admits nothing, because any_of over an empty range is false.
  return std::any_of(domains.begin(), domains.end(), [&](const std::string& d) {
    // An empty entry has to be skipped: ends_with holds for an empty suffix, so the test below
    // would admit any host that ends in a dot.
    if (d.empty()) return false;
    if (host == d) return true;
    // A subdomain matches only at a label boundary. For the entry "a.test" (6 characters) the host
    // "x.a.test" (8) is checked at index 8 - 6 - 1 = 1, which holds the dot; "xa.test" (7) is
    // checked at index 0, finds 'x' and is refused. The size test comes first so that the unsigned
    // index cannot wrap.
    return host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.';
  });
}

}  // namespace

bool NavigationScope::admits(std::string_view url) const {
  return std::visit(Overloaded{
                        [&](const LocalhostOnly&) { return admits_localhost(url); },
                        [&](const TestDomains& t) { return admits_test_domains(t.domains, url); },
                        [](const Unrestricted&) { return true; },
                    },
                    value);
}

std::set<Capability> Capability::full_set() {
  return {evaluate_script(), navigate(NavigationScope::unrestricted()), full_page_screenshot()};
}

CapabilityGrant CapabilityGrant::unrestricted() { return {"Unrestricted execution", Capability::full_set()}; }

CapabilityGrant CapabilityGrant::restricted() {
  return {"Restricted execution",
          {Capability::navigate(NavigationScope::unrestricted()), Capability::full_page_screenshot()}};
}

std::string debug_string(const NavigationScope& scope) {
  return std::visit(Overloaded{
                        [](const NavigationScope::LocalhostOnly&) -> std::string { return "LocalhostOnly"; },
                        [](const NavigationScope::TestDomains& t) -> std::string {
                          std::string out = "TestDomains([";
                          for (std::size_t i = 0; i < t.domains.size(); ++i) {
                            if (i) out += ", ";
                            out += debug_quote(t.domains[i]);
                          }
                          return out + "])";
                        },
                        [](const NavigationScope::Unrestricted&) -> std::string { return "Unrestricted"; },
                    },
                    scope.value);
}

std::string debug_string(const Capability& capability) {
  return std::visit(
      Overloaded{
          [](const Capability::EvaluateScript&) -> std::string { return "EvaluateScript"; },
          [](const Capability::Navigate& n) -> std::string { return "Navigate(" + debug_string(n.scope) + ")"; },
          [](const Capability::FullPageScreenshot&) -> std::string { return "FullPageScreenshot"; },
      },
      capability.value);
}

// The set orders capabilities by variant index and then by content, so equal sets give equal text
// however they were built. The full set gives
// ["EvaluateScript",{"Navigate":"Unrestricted"},"FullPageScreenshot"], and an empty set gives [].
// Navigate entries with different scopes are distinct and are written side by side.
std::string capabilities_to_json(const CapabilitySet& set) {
  std::string out = "[";
  bool first = true;
  for (const Capability& c : set) {
    if (!first) out.push_back(',');
    first = false;
    std::visit(Overloaded{
                   [&](const Capability::EvaluateScript&) { out += "\"EvaluateScript\""; },
                   [&](const Capability::FullPageScreenshot&) { out += "\"FullPageScreenshot\""; },
                   [&](const Capability::Navigate& n) {
                     out += "{\"Navigate\":";
                     std::visit(Overloaded{
                                    [&](const NavigationScope::LocalhostOnly&) { out += "\"LocalhostOnly\""; },
                                    [&](const NavigationScope::Unrestricted&) { out += "\"Unrestricted\""; },
                                    [&](const NavigationScope::TestDomains& t) {
                                      out += "{\"TestDomains\":[";
                                      for (std::size_t i = 0; i < t.domains.size(); ++i) {
                                        if (i) out.push_back(',');
                                        // Domains are free text, so they go through the JSON
                                        // string writer; the other names here are literals with
                                        // nothing to escape.
                                        core::json::append_string(out, t.domains[i]);
                                      }
                                      out += "]}";
                                    },
                                },
                                n.scope.value);
                     out.push_back('}');
                   },
               },
               c.value);
  }
  out.push_back(']');
  return out;
}

}  // namespace brindlecrest::proto
