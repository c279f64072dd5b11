/*
 * Fills placeholders by copying the text piece by piece into a new string: the stretch before a
 * match, then the variable's value or the match itself, and at last the tail.
 */
#include "browser/macro/template_variables.hpp"

#include <cstdlib>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::macro {

namespace {

const core::Regex& placeholder() {
  // Compiled once, at first use, and shared by later calls.
  static const core::Regex kPattern = [] {
    auto compiled = core::Regex::compile(kPlaceholderPattern);
    if (!compiled) std::abort();  // a fixed pattern: a failure here is a build fault
    return std::move(*compiled);
  }();
  return kPattern;
}

}  // namespace

std::string interpolate_variables(std::string_view text, const TemplateVariables& variables) {
  if (text.empty() || variables.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (auto m = placeholder().find(text, pos)) {
    // With a = Bob, "Hi {{ a }}!" matches from 3 to 10: "Hi " and "Bob" are appended, pos becomes
    // 10 and the tail adds "!".
    out.append(text.substr(pos, m->whole.begin - pos));
    const auto& g = m->groups[0];
    const std::string_view name = core::trim_white_space(text.substr(g.begin, g.end - g.begin));
    const std::string_view whole = text.substr(m->whole.begin, m->whole.end - m->whole.begin);
    if (auto it = variables.find(name); it != variables.end()) {
      out += it->second;
    } else if (auto all = variables.find(whole); all != variables.end()) {
      out += all->second;
    } else {
      out.append(whole);
    }
    // The search goes on in the source text and not in out, which is why a value holding braces is
    // not expanded.
    pos = m->whole.end;
    if (m->whole.end == m->whole.begin) break;  // cannot happen with this pattern; never loop on it
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace brindlecrest::browser::macro
