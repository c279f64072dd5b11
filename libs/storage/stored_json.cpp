#include "storage/stored_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace brindlecrest::storage::json {

namespace {

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  core::Result<Value, std::string> run() {
    skip_ws();
    Value v;
    if (!value(v, 0)) return core::Err(error_);
    skip_ws();
    if (pos_ != s_.size()) return core::Err(fail_here("trailing characters"));
    return v;
  }

 private:
  std::string fail_here(std::string_view what) {
    return fmt::format("{} at line {} column {}", what, line_, col_ == 0 ? 1 : col_);
  }
  bool fail(std::string_view what) {
    error_ = fail_here(what);
    return false;
  }
  void advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++pos_;
  }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      advance();
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) {
      advance_some();
      return fail("expected value");
    }
    for (std::size_t i = 0; i < word.size(); ++i) advance();
    return true;
  }
  void advance_some() {
    if (pos_ < s_.size()) advance();
  }

  bool value(Value& v, std::size_t depth) {
    v.line = line_;
    v.column = col_ + 1;
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    char c = s_[pos_];
    bool ok;
    switch (c) {
      case 'n': v.kind = Value::Kind::Null; ok = literal("null"); break;
      case 't': v.kind = Value::Kind::Bool; v.boolean = true; ok = literal("true"); break;
      case 'f': v.kind = Value::Kind::Bool; v.boolean = false; ok = literal("false"); break;
      case '"': v.kind = Value::Kind::String; ok = string(v.string); break;
      case '[':
        if (depth + 1 > max_depth_) return fail("recursion limit exceeded");
        ok = array(v, depth + 1);
        break;
      case '{':
        if (depth + 1 > max_depth_) return fail("recursion limit exceeded");
        ok = object(v, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          ok = number(v);
        } else {
          advance();
          return fail("expected value");
        }
    }
    v.end_line = line_;
    v.end_column = col_;
    return ok;
  }

  bool number(Value& v) {
    v.kind = Value::Kind::Number;
    std::size_t start = pos_;
    if (s_[pos_] == '-') advance();
    if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
    if (s_[pos_] == '0') {
      advance();
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') advance();
    }
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      advance();
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') advance();
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      advance();
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) advance();
      if (pos_ >= s_.size() || !(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') advance();
    }
    v.raw = std::string(s_.substr(start, pos_ - start));
    v.integer = integer;
    v.negative = v.raw[0] == '-';
    v.number = std::strtod(v.raw.c_str(), nullptr);
    if (integer) {
      std::string_view digits(v.raw);
      if (v.negative) digits.remove_prefix(1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.magnitude);
      v.fits = ec == std::errc() && p == digits.data() + digits.size();
    }
    return true;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      char c = s_[pos_];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      advance();
      if (d < 0) return fail("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  bool string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') {
        advance();
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      char e = s_[pos_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            advance();
            advance();
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  bool array(Value& v, std::size_t depth) {
    v.kind = Value::Kind::Array;
    advance();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      advance();
      return true;
    }
    for (;;) {
      Value item;
      if (!value(item, depth)) return false;
      v.array.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        advance();
        skip_ws();
        continue;
      }
      if (s_[pos_] == ']') {
        advance();
        return true;
      }
      advance();
      return fail("expected `,` or `]`");
    }
  }

  bool object(Value& v, std::size_t depth) {
    v.kind = Value::Kind::Object;
    advance();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      advance();
      return true;
    }
    for (;;) {
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[pos_] != '"') {
        advance();
        return fail("key must be a string");
      }
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        advance_some();
        return fail("expected `:`");
      }
      advance();
      skip_ws();
      Value item;
      if (!value(item, depth)) return false;
      v.object.emplace_back(std::move(key), std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[pos_] == ',') {
        advance();
        skip_ws();
        continue;
      }
      if (s_[pos_] == '}') {
        advance();
        return true;
      }
      advance();
      return fail("expected `,` or `}`");
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1, col_ = 0;
  std::string error_;
};

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::Number:
      if (!v.integer) return fmt::format("floating point `{}`", v.raw);
      return fmt::format("integer `{}`", v.raw);
    case Value::Kind::String: return fmt::format("string {:?}", v.string);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.boolean == b.boolean;
    case Value::Kind::Number: return a.raw == b.raw;
    case Value::Kind::String: return a.string == b.string;
    case Value::Kind::Array: return a.array == b.array;
    case Value::Kind::Object: return a.object == b.object;
  }
  return false;
}

core::Result<Value, std::string> parse(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

Value normalized(Value v) {
  for (auto& item : v.array) item = normalized(std::move(item));
  if (v.kind == Value::Kind::Object) {
    std::map<std::string, Value> sorted;
    for (auto& [k, item] : v.object) sorted.insert_or_assign(k, normalized(std::move(item)));
    v.object.clear();
    for (auto& [k, item] : sorted) v.object.emplace_back(k, std::move(item));
  }
  return v;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  out += '"';
}

void write(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Kind::Number: out += v.raw; break;
    case Value::Kind::String: write_string(out, v.string); break;
    case Value::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ',';
        write(out, v.array[i]);
      }
      out += ']';
      break;
    case Value::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        write_string(out, v.object[i].first);
        out += ':';
        write(out, v.object[i].second);
      }
      out += '}';
      break;
  }
}

std::string to_text(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

std::string at(const Value& v) { return fmt::format(" at line {} column {}", v.line, v.column); }
std::string at_end(const Value& v) { return fmt::format(" at line {} column {}", v.end_line, v.end_column); }

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}{}", describe(v), expected, at_end(v));
}

core::Result<std::vector<const Value*>, std::string> fields(const Value& object, std::span<const std::string_view> keys) {
  std::vector<const Value*> out(keys.size(), nullptr);
  for (const auto& [k, item] : object.object) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (k != keys[i]) continue;
      if (out[i]) return core::Err(fmt::format("duplicate field `{}`{}", k, at_end(item)));
      out[i] = &item;
    }
  }
  return out;
}

std::string missing_field(const Value& object, std::string_view key) {
  return fmt::format("missing field `{}`{}", key, at_end(object));
}

core::Result<std::string, std::string> as_string(const Value& v) {
  if (!v.is_string()) return core::Err(invalid_type(v, "a string"));
  return v.string;
}

core::Result<std::uint64_t, std::string> as_u64(const Value& v) {
  if (v.kind != Value::Kind::Number || !v.integer || (v.negative && v.magnitude != 0) || !v.fits)
    return core::Err(invalid_type(v, "u64"));
  return v.magnitude;
}

core::Result<std::uint32_t, std::string> as_u32(const Value& v) {
  if (v.kind != Value::Kind::Number || !v.integer || (v.negative && v.magnitude != 0) || !v.fits ||
      v.magnitude > 0xFFFFFFFFull)
    return core::Err(invalid_type(v, "u32"));
  return static_cast<std::uint32_t>(v.magnitude);
}

core::Result<std::int32_t, std::string> as_i32(const Value& v) {
  if (v.kind != Value::Kind::Number || !v.integer || !v.fits) return core::Err(invalid_type(v, "i32"));
  if (v.negative ? v.magnitude > 2147483648ull : v.magnitude > 2147483647ull) return core::Err(invalid_type(v, "i32"));
  auto m = static_cast<std::int64_t>(v.magnitude);
  return static_cast<std::int32_t>(v.negative ? -m : m);
}

core::Result<bool, std::string> as_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return core::Err(invalid_type(v, "a boolean"));
  return v.boolean;
}

core::Result<std::vector<std::string>, std::string> as_string_list(const Value& v) {
  if (!v.is_array()) return core::Err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.array.size());
  for (const auto& item : v.array) {
    if (!item.is_string()) return core::Err(invalid_type(item, "a string"));
    out.push_back(item.string);
  }
  return out;
}

core::Result<std::map<std::string, std::string>, std::string> as_string_map(const Value& v) {
  if (!v.is_object()) return core::Err(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.object) {
    if (!item.is_string()) return core::Err(invalid_type(item, "a string"));
    out.insert_or_assign(k, item.string);
  }
  return out;
}

}  // namespace brindlecrest::storage::json
