/*
 * Turns a JSON tree into text appended to the caller's string, compact or indented. The public
 * tree writers for both tree types end in one walk that keeps its open containers on a heap stack,
 * so deep nesting does not use up the call stack. Scalars go from the walk to the number and
 * string writers, and object keys take the same string path. No state outlives a call; text
 * already in the output string stays in front.
 */
#include "core/json/value.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace brindlecrest::core::json {

namespace {

// Plain notation when the decimal exponent of the first digit lies in [lo, hi].
template <class F>
void append_float(std::string& out, F f, int lo, int hi) {
  // Must come first: "inf" and "nan" have no exponent part for the code below to find.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same F, so a
  // float 0.1 stays 0.1 and is not widened to double digits.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  char digits[32];
  std::size_t n = 0;
  for (char c : mant)
    if (c != '.') digits[n++] = c;
  if (negative) out += '-';
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      // 1500.0 arrives as "1.5e+03": digits "15", exp 3, int_len 4, so two zeros and ".0" follow,
      // giving "1500.0". 123.25 has five digits and int_len 3, so the point falls inside them.
      auto int_len = static_cast<std::size_t>(exp) + 1;
      if (n <= int_len) {
        out.append(digits, n);
        out.append(int_len - n, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, n - int_len);
      }
    } else {
      // 0.00015 has exp -4 and digits "15": three zeros after the point, then the digits.
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  // The exponent is written again from the integer, which drops the zero padding: "2.5e-07"
  // becomes "2.5e-7".
  out += exp < 0 ? "e-" : "e+";
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
  out.append(ebuf, er.ptr);
}

// True when the byte needs attention: quote, backslash, control or non-ASCII.
inline bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// One open container and the index of its next child. It points into the tree, which must stay
// unchanged during the walk.
template <class V>
struct Walk {
  const V* container;
  std::size_t index;
};

// Writes nothing for arrays and objects; write_tree handles those itself.
template <class V>
void write_scalar(std::string& out, const V& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.bool_value() ? "true" : "false"; break;
    case Kind::U64: append_u64(out, v.u64_value()); break;
    case Kind::I64: append_i64(out, v.i64_value()); break;
    case Kind::F64: append_f64(out, v.f64_value()); break;
    case Kind::String: append_string(out, v.string()); break;
    default: break;
  }
}

inline void newline(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// One walk for both layouts; `pretty` adds line breaks and two blanks per level.
template <class V>
void write_tree(std::string& out, const V& root, bool pretty) {
  // Only non-empty containers go on the stack. Empty ones are written whole, so the pretty layout
  // puts no line break inside them.
  auto is_open = [](const V& v) { return (v.is_array() || v.is_object()) && v.size() > 0; };
  if (!is_open(root)) {
    if (root.is_array()) out += "[]";
    else if (root.is_object()) out += "{}";
    else write_scalar(out, root);
    return;
  }
  std::vector<Walk<V>> stack;
  stack.reserve(16);
  out += root.is_array() ? '[' : '{';
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Walk<V>& top = stack.back();
    const V& c = *top.container;
    std::size_t n = c.size();
    if (top.index == n) {
      // The container being closed is still on the stack, so its bracket is indented one level
      // less than its children: with the root alone, children get two blanks and the bracket none.
      if (pretty) newline(out, stack.size() - 1);
      out += c.is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.index > 0) out += ',';
    if (pretty) newline(out, stack.size());
    const V* child;
    if (c.is_array()) {
      child = &c.array_items()[top.index];
    } else {
      const auto& m = c.object_members()[top.index];
      append_string(out, m.key);
      out += pretty ? ": " : ":";
      child = &m.value;
    }
    // Advance before the push below, so the parent resumes at the following child once this one is
    // closed.
    ++top.index;
    if (is_open(*child)) {
      out += child->is_array() ? '[' : '{';
      stack.push_back({child, 0});  // invalidates `top`; not used again this round
    } else if (child->is_array()) {
      out += "[]";
    } else if (child->is_object()) {
      out += "{}";
    } else {
      write_scalar(out, *child);
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* run = p;
    // Eight plain bytes at a time, then byte by byte up to the next special one.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t k01 = 0x0101010101010101ull;
      constexpr std::uint64_t k80 = 0x8080808080808080ull;
      auto has_zero = [](std::uint64_t x) { return (x - k01) & ~x & k80; };
      std::uint64_t lt20 = (w - k01 * 0x20) & ~w & k80;
      // Nonzero if one of the eight bytes is non-ASCII, below 0x20, a quote or a backslash; XOR
      // turns a matching byte into zero. Borrows may flag a neighbour too, but only beside a real
      // hit, and the byte loop finds the exact place, so byte order does not matter.
      if (((w & k80) | lt20 | has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\'))) != 0) break;
      p += 8;
    }
    while (p < end && !special(*p)) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = *p;
    if (c >= 0x80) {
      // Valid sequences are copied unescaped. Length 0 means a bad byte: one replacement goes out
      // and only that byte is skipped, so the next is checked afresh.
      std::size_t len = utf8_sequence_length(p, end);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // a bad byte would make text our reader refuses
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      // Only bytes below 0x20 get here, so two fixed zeros and two hex digits are enough.
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out += '"';
}

// 1e15 is written "1000000000000000.0" and 1e16 "1e+16"; 0.00001 stays plain and 0.000001 becomes
// "1e-6".
void append_f64(std::string& out, double f) { append_float(out, f, -5, 15); }
void append_f32(std::string& out, float f) { append_float(out, f, -6, 12); }

void append_u64(std::string& out, std::uint64_t n) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_compact(std::string& out, const Value& value) { write_tree(out, value, false); }
void append_compact(std::string& out, const Content& value) { write_tree(out, value, false); }
void append_pretty(std::string& out, const Value& value) { write_tree(out, value, true); }
void append_pretty(std::string& out, const Content& value) { write_tree(out, value, true); }

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value);
  return out;
}

}  // namespace brindlecrest::core::json
