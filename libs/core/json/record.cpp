/*
 * Reads single scalars from JSON text and lays out compact JSON over indented lines. Each scalar
 * reader peeks at the token first: a wrong kind goes to type_error_text, which consumes the value
 * to describe it, while a right kind is consumed and, for integers, then checked for range. Their
 * errors therefore point behind the value. prettify stands apart and works on characters alone,
 * without parsing.
 */
#include "core/json/record.hpp"

namespace brindlecrest::core::json {

namespace rec {

JsonError type_error_text(TextReader& r, std::string_view expect) {
  auto found = r.read_found_text();
  // A value that is itself malformed reports its own error in place of the type mismatch.
  if (!found) return std::move(found).error();
  return r.error(invalid_type(*found, expect));
}

JsonError syntax_at_next(TextReader& r, std::string_view message) {
  return r.error_at(r.offset() + 1, std::string(message), JsonErrorKind::Syntax);
}

JsonError trailing_element(TextReader& r) {
  // The extra element is still unread; adding one puts the position behind its first byte, so
  // offset 12 reports 13.
  return r.error_at(r.offset() + 1, std::string(kTrailingCharacters), JsonErrorKind::TrailingCharacters);
}

TextResult read_uint_text(TextReader& r, std::uint64_t max, std::string_view expect, std::uint64_t& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Number) return Err(type_error_text(r, expect));
  ASSIGN_OR_RETURN(Number n, r.read_number());
  // A float is a wrong type even when whole, and so is an integer too large for 64 bits, which
  // arrives as F64.
  if (n.kind == Kind::F64) return Err(r.error(invalid_type(found_text(n), expect)));
  if (n.kind == Kind::I64 || n.u > max) return Err(r.error(invalid_value(found_text(n), expect)));
  out = n.u;
  return Ok;
}

TextResult read_int_text(TextReader& r, std::int64_t min, std::int64_t max, std::string_view expect,
                         std::int64_t& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Number) return Err(type_error_text(r, expect));
  ASSIGN_OR_RETURN(Number n, r.read_number());
  if (n.kind == Kind::F64) return Err(r.error(invalid_type(found_text(n), expect)));
  if (n.kind == Kind::U64) {
    if (n.u > static_cast<std::uint64_t>(max)) return Err(r.error(invalid_value(found_text(n), expect)));
    out = static_cast<std::int64_t>(n.u);
    return Ok;
  }
  if (n.i < min) return Err(r.error(invalid_value(found_text(n), expect)));
  out = n.i;
  return Ok;
}

TextResult read_f64_text(TextReader& r, std::string_view expect, double& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Number) return Err(type_error_text(r, expect));
  ASSIGN_OR_RETURN(Number n, r.read_number());
  // Integers above 2^53 may round: 9007199254740993 becomes 9007199254740992.
  out = n.kind == Kind::U64 ? static_cast<double>(n.u) : n.kind == Kind::I64 ? static_cast<double>(n.i) : n.f;
  return Ok;
}

TextResult read_string_text(TextReader& r, std::string& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::String) return Err(type_error_text(r, "a string"));
  return r.read_string(out);
}

TextResult read_bool_text(TextReader& r, bool& out) {
  ASSIGN_OR_RETURN(Token t, r.peek());
  if (t != Token::Bool) return Err(type_error_text(r, "a boolean"));
  ASSIGN_OR_RETURN(out, r.read_bool());
  return Ok;
}

}  // namespace rec

std::string prettify(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  auto newline = [&](std::size_t d) {
    out += '\n';
    out.append(d * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    switch (c) {
      case '"': {
        std::size_t start = i++;
        while (i < compact.size() && compact[i] != '"') {
          // Steps over the escaped character too, so an escaped quote does not end the string.
          if (compact[i] == '\\') ++i;
          ++i;
        }
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // Empty containers stay on one line; depth is left alone since both brackets are written
        // here.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        newline(++depth);
        break;
      }
      case '}':
      case ']':
        // Depth drops before the line break, so the bracket aligns with the line that opened it.
        // Brackets must balance, as depth is unsigned.
        newline(--depth);
        out += c;
        break;
      case ',':
        out += ',';
        newline(depth);
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace brindlecrest::core::json
