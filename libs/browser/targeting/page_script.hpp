#pragma once

// Page scripts: fixed texts (the .js files beside this code, embedded at build time) with named
// holes that are filled with JavaScript expressions. A value never lands inside a string literal
// of the template; it is an expression of its own at the hole.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecrest::browser::targeting {

// A text as a double-quoted JavaScript string literal that the page reads back as the same
// text: a backslash before each double quote and backslash; \t, \r, \n; NUL as \0, or \x00 when
// a digit follows (\0 before a digit would read as an octal escape); every other control or
// non-printable character and every combining mark as \u{hex}. Malformed UTF-8 is read as
// U+FFFD, so the literal is always well formed.
std::string js_string_literal(std::string_view text);

// `script` with each hole named in `values` (a whole token such as __SELECTOR__) replaced by
// its expression. Inserted expressions are not searched again.
std::string fill_script(std::string_view script,
                        std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The element lookups every page script may use (xpathOf, simpleXPath, firstByXPath,
// firstByCss, plainLookup, findEl, findTarget), to splice in where a script has __LOOKUP__.
std::string_view lookup_fragment();

// An embedded script's text.
inline std::string_view embedded_text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace brindlecrest::browser::targeting
