/*
 * Rewrites a script that holds {{name}} placeholders so that variable values reach it as data. One
 * pass over the text tracks whether it stands in code, in a literal or in a comment, copies
 * characters to a body and swaps each live placeholder for an indexed reference, while the value
 * goes as JSON into a parallel list. The block is put together only after the pass, because the
 * array must be declared before the body and is complete only at the end.
 */
#include "browser/workflow/guarded_script.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/json/value.hpp"
#include "core/text.hpp"

namespace brindlecrest::browser::workflow {
namespace {

enum class Context { Code, Single, Double, Template, LineComment, BlockComment };

constexpr std::string_view kArgs = "__bcArgs";

}  // namespace

std::string guarded_expression(std::string_view expression, const proto::VariableScopes& scopes) {
  if (expression.find("{{") == std::string_view::npos) return std::string(expression);
  std::vector<std::string> args;
  std::string body;
  body.reserve(expression.size() + 32);
  Context context = Context::Code;
  std::size_t i = 0;
  while (i < expression.size()) {
    const char c = expression[i];
    // A placeholder inside a comment fails this test, so it is copied as plain text and adds no
    // argument.
    if (c == '{' && i + 1 < expression.size() && expression[i + 1] == '{' && context != Context::LineComment &&
        context != Context::BlockComment) {
      const std::size_t close = expression.find("}}", i + 2);
      if (close == std::string_view::npos) {
        // An opening without its closing braces is not a placeholder: the rest is copied as it
        // stands and the pass ends.
        body.append(expression.substr(i));
        break;
      }
      const std::string_view name = expression.substr(i + 2, close - i - 2);
      const proto::JsonValue* value = scopes.lookup(name);
      // The index is read before the push below, so the reference and its element match. A name
      // used twice gets two elements.
      const std::string ref = fmt::format("{}[{}]", kArgs, args.size());
      switch (context) {
        case Context::Code:
          args.push_back(value != nullptr ? core::json::write_compact(*value) : "null");
          body += "(" + ref + ")";
          break;
        case Context::Single:
        case Context::Double: {
          const char quote = context == Context::Single ? '\'' : '"';
          args.push_back(core::json::write_compact(
              proto::JsonValue(value != nullptr ? proto::interpolation_text(*value) : std::string())));
          // Closes the literal, joins the value and opens the literal again with the same quote,
          // so the context stays as it was for the text that follows.
          body += fmt::format("{} + {} + {}", quote, ref, quote);
          break;
        }
        default:  // a template string
          args.push_back(core::json::write_compact(
              proto::JsonValue(value != nullptr ? proto::interpolation_text(*value) : std::string())));
          body += "${" + ref + "}";
          break;
      }
      i = close + 2;
      continue;
    }
    body += c;
    switch (context) {
      case Context::Code:
        if (c == '\'') context = Context::Single;
        else if (c == '"') context = Context::Double;
        else if (c == '`') context = Context::Template;
        else if (c == '/' && i + 1 < expression.size() && expression[i + 1] == '/') context = Context::LineComment;
        else if (c == '/' && i + 1 < expression.size() && expression[i + 1] == '*') {
          body += '*';
          ++i;
          context = Context::BlockComment;
        }
        break;
      case Context::Single:
      case Context::Double:
      case Context::Template:
        // An escaped character is copied with its backslash and never examined: \' does not end a
        // single-quoted literal, and a backslash before a line feed keeps the literal open.
        if (c == '\\' && i + 1 < expression.size()) {
          body += expression[i + 1];
          ++i;
        } else if ((c == '\'' && context == Context::Single) || (c == '"' && context == Context::Double) ||
                   (c == '`' && context == Context::Template)) {
          context = Context::Code;
        } else if ((c == '\n' || c == '\r') && context != Context::Template) {
          context = Context::Code;  // an unterminated literal ends at the line
        }
        break;
      case Context::LineComment:
        if (c == '\n') context = Context::Code;
        break;
      case Context::BlockComment:
        if (c == '*' && i + 1 < expression.size() && expression[i + 1] == '/') {
          body += '/';
          ++i;
          context = Context::Code;
        }
        break;
    }
    ++i;
  }
  std::string script = fmt::format("{{ const {} = [", kArgs);
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k != 0) script += ", ";
    script += args[k];
  }
  script += "];\n";
  script += body;
  // The line break matters when the body ends in a // comment, which would otherwise swallow the
  // closing brace.
  script += "\n}";
  return script;
}

}  // namespace brindlecrest::browser::workflow
