/*
 * Reads JSON from a text in one forward pass, either step by step or as a whole tree. The step
 * calls share the cursor pos_, the nesting count depth_ and the flag first_, so a container is
 * begun, then asked for its next key or element until that returns false, with one value consumed
 * after each true. Skipping and tree building use their own stacks instead of recursion and leave
 * depth_ and first_ alone. The parse functions at the end check the size, set the limits, read one
 * tree and require that nothing but whitespace follows.
 */
#include "core/json/reader.hpp"

#include "core/json/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace brindlecrest::core::json {

namespace {

// Compares against the ASCII digits directly, so no locale plays a part and a negative char is
// fine.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time: does the word hold a quote, a backslash, a control or a non-ASCII byte?
inline bool word_is_plain(std::uint64_t w) {
  // Each test leaves a high bit set when some byte matches. XOR with a repeated quote turns a
  // quote byte, 0x22, into zero, which has_zero detects. For controls, 0x1F - 0x20 wraps to 0xFF
  // and sets the high bit, while 0x20 gives 0. A borrow can mark a neighbouring byte wrongly, but
  // only when a real match caused it, so the comparison with zero is exact for the word as a
  // whole, in either byte order.
  constexpr std::uint64_t k01 = 0x0101010101010101ull;
  constexpr std::uint64_t k80 = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t x) { return (x - k01) & ~x & k80; };
  std::uint64_t lt20 = (w - k01 * 0x20) & ~w & k80;
  return ((w & k80) | lt20 | has_zero(w ^ (k01 * '"')) | has_zero(w ^ (k01 * '\\'))) == 0;
}


}  // namespace

JsonError TextReader::error_at(std::size_t offset, std::string message, JsonErrorKind kind) const {
  // Lets callers pass pos_ + 1 without checking for the end of the text first.
  if (offset > text_.size()) offset = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{kind, std::move(message), line, offset - line_start};
}

// Judges by the first byte and moves past whitespace alone, so it can be repeated. A Null or Bool
// answer doesn't mean the word is spelled right; the matching read call finds that out.
Result<Token, JsonError> TextReader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  switch (text_[pos_]) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    case '-': return Token::Number;
    default:
      if (is_digit(text_[pos_])) return Token::Number;
      return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  }
}

Result<void, JsonError> TextReader::begin_object() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  if (text_[pos_] != '{') return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  // Tested before the bracket is consumed. With max_depth_ 2, two containers may be open at once
  // and the third fails.
  if (depth_ + 1 > max_depth_)
    return Err(error_at(pos_ + 1, "recursion limit exceeded", JsonErrorKind::RecursionLimit));
  ++pos_;
  ++depth_;
  // Tells the next next_key call that no comma is due yet.
  first_ = true;
  return Ok;
}

// Returns true with the key decoded and the cursor behind the colon; the caller must then consume
// exactly one value before calling again. False means the object is closed, and key is left as it
// was. Repeated keys are not noticed here.
Result<bool, JsonError> TextReader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    // One flag serves all levels because a container that closes was itself a member of its
    // parent, so the parent's next step needs a comma. In {"a":[1],"b":2} the closing ] leaves
    // first_ false, and the comma before "b" is expected.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return Err(error_at(pos_ + 1, "expected `,` or `}`", JsonErrorKind::Syntax));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
    c = text_[pos_];
    // The comma is already consumed, so a closing brace here means {"a":1,} and gets its own
    // message.
    if (c == '}') return Err(error_at(pos_ + 1, "trailing comma", JsonErrorKind::Syntax));
  }
  first_ = false;
  if (c != '"') return Err(error_at(pos_ + 1, "key must be a string", JsonErrorKind::Syntax));
  ++pos_;
  key.clear();
  RETURN_IF_ERROR(read_string_body(key));
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
  if (text_[pos_] != ':') return Err(error_at(pos_ + 1, "expected `:`", JsonErrorKind::Syntax));
  ++pos_;
  return true;
}

Result<void, JsonError> TextReader::begin_array() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  if (text_[pos_] != '[') return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  if (depth_ + 1 > max_depth_)
    return Err(error_at(pos_ + 1, "recursion limit exceeded", JsonErrorKind::RecursionLimit));
  ++pos_;
  ++depth_;
  first_ = true;
  return Ok;
}

// Consumes the separator but nothing of the element, which the caller must read or skip after
// true. For [,1] the first call returns true, and the value reader then rejects the comma.
Result<bool, JsonError> TextReader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a list"));
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_ = false;
    return false;
  }
  if (!first_) {
    if (c != ',') return Err(error_at(pos_ + 1, "expected `,` or `]`", JsonErrorKind::Syntax));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
    if (text_[pos_] == ']') return Err(error_at(pos_ + 1, "trailing comma", JsonErrorKind::Syntax));
  }
  first_ = false;
  return true;
}

// The caller has already consumed the first letter. What follows the word isn't looked at: in
// nullx the x is left for the next separator check or for finish.
Result<void, JsonError> TextReader::expect_literal(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
    if (text_[pos_] != want) return Err(error_at(pos_ + 1, "expected ident", JsonErrorKind::Syntax));
    ++pos_;
  }
  return Ok;
}

Result<void, JsonError> TextReader::read_null() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  if (text_[pos_] != 'n') return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  ++pos_;
  return expect_literal("ull");
}

Result<bool, JsonError> TextReader::read_bool() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  char c = text_[pos_];
  if (c == 't') {
    ++pos_;
    RETURN_IF_ERROR(expect_literal("rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    RETURN_IF_ERROR(expect_literal("alse"));
    return false;
  }
  return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
}

Result<Number, JsonError> TextReader::read_number() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  char c = text_[pos_];
  if (c != '-' && !is_digit(c)) return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  return read_number_body();
}

// Expects pos_ on a minus sign or a digit, which callers check. First the grammar is walked while
// the integer magnitude is summed up, then the result kind is chosen. With value false just the
// grammar is checked, and a default Number comes back.
Result<Number, JsonError> TextReader::read_number_body(bool value) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return Err(syntax("EOF while parsing a value"));
  if (!is_digit(text_[pos_])) return Err(error_at(pos_ + 1, "invalid number", JsonErrorKind::Syntax));
  std::uint64_t mag = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone before a fraction or exponent: 0.5 and 0e1 pass, 01 fails.
    if (pos_ < n && is_digit(text_[pos_])) return Err(error_at(pos_ + 1, "invalid number", JsonErrorKind::Syntax));
  } else {
    while (pos_ < n && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. At mag
      // 1844674407370955161 the digit 5 still fits, as (max - 5) / 10 equals mag; for 6 the
      // quotient is one lower and overflow is set. The magnitude is meaningless from then on and
      // isn't used.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else mag = mag * 10 + d;
      ++pos_;
    }
  }
  // An integer too large for 64 bits is not an error but is read as a double, like
  // 18446744073709551616.
  bool is_float = overflow;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return Err(syntax("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return Err(error_at(pos_ + 1, "invalid number", JsonErrorKind::Syntax));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return Err(syntax("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return Err(error_at(pos_ + 1, "invalid number", JsonErrorKind::Syntax));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  Number out;
  if (!value) return out;
  if (!is_float) {
    // Non-negative integers are U64 even when they would fit a signed type, so I64 always means a
    // negative number.
    if (!negative) {
      out.kind = Kind::U64;
      out.u = mag;
      return out;
    }
    // The magnitude of the smallest int64, 2^63. It has no positive int64 counterpart, so the cast
    // and negation below would not work for it and it is returned directly. One further,
    // -9223372036854775809, falls through to the double.
    constexpr auto kMinMag = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // -0 has no integer form: it is the float -0.0, like any number beyond the integers.
    if (mag != 0 && mag <= kMinMag) {
      out.kind = Kind::I64;
      out.i = mag == kMinMag ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return out;
    }
  }
  out.kind = Kind::F64;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Converts the whole token from start, sign included, not the magnitude summed above.
  auto res = std::from_chars(first, last, out.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no finite value to hold.
    std::string copy(first, last);
    // from_chars reports the same code for too large and too small and stores no value, so strtod
    // tells them apart: 1e400 gives infinity and is refused, 1e-400 gives zero or nearly so. It
    // needs a terminated string, hence the copy.
    double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return Err(error_at(pos_, "number out of range", JsonErrorKind::Syntax));
    out.f = v;
  } else if (res.ec != std::errc()) {
    return Err(error_at(pos_, "invalid number", JsonErrorKind::Syntax));
  }
  return out;
}

// Replaces the contents of out, whereas the body reader below appends. After an error out may hold
// the part decoded so far.
Result<void, JsonError> TextReader::read_string(std::string& out) {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
  if (text_[pos_] != '"') return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  ++pos_;
  out.clear();
  return read_string_body(out);
}

// Starts behind the opening quote and ends behind the closing one. Each turn copies a run of plain
// bytes in one append, then deals with the single byte that stopped it: quote, non-ASCII, control
// or backslash.
Result<void, JsonError> TextReader::read_string_body(std::string& out) {
  const char* data = text_.data();
  const std::size_t n = text_.size();
  while (true) {
    std::size_t run = pos_;
    while (pos_ + 8 <= n) {
      std::uint64_t w;
      // memcpy reads the word at any alignment; the loop condition keeps all eight bytes inside
      // the text.
      std::memcpy(&w, data + pos_, 8);
      if (!word_is_plain(w)) break;
      pos_ += 8;
    }
    // Finds the exact stopping byte inside the word that failed the test, and also covers a tail
    // shorter than eight bytes.
    while (pos_ < n) {
      auto c = static_cast<unsigned char>(data[pos_]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++pos_;
    }
    out.append(data + run, pos_ - run);
    if (pos_ >= n) return Err(syntax("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return Ok;
    }
    if (c >= 0x80) {
      auto* p = reinterpret_cast<const unsigned char*>(data + pos_);
      // The end pointer bounds the look-ahead for a sequence cut off by the end of the text. A
      // length of 0 counts as malformed; otherwise the bytes are copied without being decoded.
      std::size_t len = utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(data + n));
      if (len == 0) return Err(error_at(pos_ + 1, "invalid unicode code point", JsonErrorKind::Syntax));
      out.append(data + pos_, len);
      pos_ += len;
      continue;
    }
    if (c < 0x20) {
      return Err(error_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string",
                          JsonErrorKind::Syntax));
    }
    // Backslash.
    ++pos_;
    if (pos_ >= n) return Err(syntax("EOF while parsing a string"));
    char e = data[pos_++];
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
        auto read_hex4 = [&](std::uint32_t& cp) -> Result<void, JsonError> {
          cp = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= n) return Err(syntax("EOF while parsing a string"));
            int h = hex_digit_value(data[pos_]);
            ++pos_;
            if (h < 0) return Err(syntax("invalid escape"));
            cp = cp * 16 + static_cast<std::uint32_t>(h);
          }
          return Ok;
        };
        std::uint32_t cp;
        RETURN_IF_ERROR(read_hex4(cp));
        // A low surrogate can't begin a pair, so it is refused before the high half is considered.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Err(syntax("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || data[pos_] != '\\' || data[pos_ + 1] != 'u') {
            if (pos_ >= n || (pos_ + 1 >= n && data[pos_] == '\\')) return Err(syntax("EOF while parsing a string"));
            return Err(syntax("unexpected end of hex escape"));
          }
          pos_ += 2;
          std::uint32_t lo;
          RETURN_IF_ERROR(read_hex4(lo));
          if (lo < 0xDC00 || lo > 0xDFFF) return Err(syntax("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: return Err(syntax("invalid escape"));
    }
  }
}

// Moves from behind the opening quote to behind the closing one. The strict form fails on whatever
// read_string_body refuses; the other looks just for the closing quote and accepts raw controls,
// malformed UTF-8 and unknown escapes.
template <bool Strict>
Result<void, JsonError> TextReader::skip_string_body() {
  if constexpr (Strict) {
    // Same checks as reading, without keeping the text.
    thread_local std::string scratch;
    scratch.clear();
    auto r = read_string_body(scratch);
    // The scratch string lives as long as the thread, so its memory is given back once it has
    // grown beyond 1 MiB; smaller buffers are kept for reuse.
    if (scratch.capacity() > (1u << 20)) std::string().swap(scratch);
    return r;
  } else {
    const std::size_t n = text_.size();
    // A backslash as the last byte puts pos_ one past the size, so the test must be "less than",
    // not "not equal".
    while (pos_ < n) {
      const char c = text_[pos_++];
      if (c == '"') return Ok;
      if (c == '\\') ++pos_;  // the escaped byte cannot end the string
    }
    return Err(syntax("EOF while parsing a string"));
  }
}

// Both forms check brackets, separators, literals and number grammar. The strict one also checks
// string contents and whether a number is in range, so it refuses 1e400 where the structural one
// passes it.
Result<void, JsonError> TextReader::skip_value() { return skip_any<true>(); }
Result<void, JsonError> TextReader::skip_value_structure() { return skip_any<false>(); }

template <bool Strict>
Result<void, JsonError> TextReader::skip_any() {
  // Iterative and unlimited: only the open brackets are counted.
  std::vector<char> open;
  // Each turn begins one value. Neither max_depth_ nor the value budget applies here; memory grows
  // by one char per open container.
  while (true) {
    skip_ws();
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
    char c = text_[pos_];
    // Despite the name it also stays true for an empty container, which is complete at once and
    // never pushed. It turns false when a container with contents opens and its first value must
    // be read next.
    bool closed_scalar = true;
    switch (c) {
      case '{':
      case '[': {
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size())
          return Err(syntax(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list"));
        char close = c == '{' ? '}' : ']';
        if (text_[pos_] == close) {
          ++pos_;
          break;
        }
        open.push_back(c);
        closed_scalar = false;
        // The first key is consumed here, later ones after their comma, so the top of the loop
        // finds a value in objects and arrays alike.
        if (c == '{') {
          if (text_[pos_] != '"') return Err(error_at(pos_ + 1, "key must be a string", JsonErrorKind::Syntax));
          ++pos_;
          RETURN_IF_ERROR(skip_string_body<Strict>());
          skip_ws();
          if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
          if (text_[pos_] != ':') return Err(error_at(pos_ + 1, "expected `:`", JsonErrorKind::Syntax));
          ++pos_;
        }
        break;
      }
      case '"':
        ++pos_;
        RETURN_IF_ERROR(skip_string_body<Strict>());
        break;
      case 'n':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("ull"));
        break;
      case 't':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("rue"));
        break;
      case 'f':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("alse"));
        break;
      default:
        if (c == '-' || is_digit(c)) {
          auto num = read_number_body(Strict);
          if (!num) return Err(std::move(num).error());
        } else {
          return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
        }
    }
    if (!closed_scalar) continue;
    // A value ended: close containers or move to the next member.
    while (true) {
      // With nothing open, the value the call began with is complete. In [[1],2] the 1 ends, ]
      // pops the inner array and the loop repeats, since that array is now a finished value too;
      // the comma then leads back out to read 2.
      if (open.empty()) return Ok;
      skip_ws();
      bool obj = open.back() == '{';
      if (pos_ >= text_.size()) return Err(syntax(obj ? "EOF while parsing an object" : "EOF while parsing a list"));
      char d = text_[pos_];
      if (d == (obj ? '}' : ']')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (d != ',')
        return Err(error_at(pos_ + 1, obj ? "expected `,` or `}`" : "expected `,` or `]`", JsonErrorKind::Syntax));
      ++pos_;
      skip_ws();
      if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
      if (text_[pos_] == (obj ? '}' : ']')) return Err(error_at(pos_ + 1, "trailing comma", JsonErrorKind::Syntax));
      if (obj) {
        if (text_[pos_] != '"') return Err(error_at(pos_ + 1, "key must be a string", JsonErrorKind::Syntax));
        ++pos_;
        RETURN_IF_ERROR(skip_string_body<Strict>());
        skip_ws();
        if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
        if (text_[pos_] != ':') return Err(error_at(pos_ + 1, "expected `:`", JsonErrorKind::Syntax));
        ++pos_;
      }
      break;
    }
  }
}

// S selects the tree type, Value for true and Content for false; the parsing is the same. The
// outer loop begins a value, the inner one attaches finished values to their parents until another
// must be read.
template <bool S>
Result<detail::BasicValue<S>, JsonError> TextReader::read_tree() {
  using V = detail::BasicValue<S>;
  using M = detail::BasicMember<S>;
  // Open containers share two scratch stacks, so a member list is allocated once, at its
  // final size, when its container closes.
  struct Frame {
    bool is_object;
    std::size_t start;  // first scratch slot of this container
  };
  std::vector<Frame> stack;
  // Elements of all open arrays lie end to end. For [1,[2,3]] the inner frame starts at slot 1 and
  // items grows to 1, 2, 3; closing moves the last two into a list, cuts items back to 1 and
  // appends the list as the second element.
  std::vector<V> items;
  std::vector<M> members;
  // Index of the open member slot of the object frame on top.
  std::vector<std::size_t> slots;
  // Containers opened here are counted by the stack on top of this base, so depth_ itself never
  // changes and needs no repair after an error.
  const std::size_t base_depth = depth_;
  auto close_top = [&]() -> V {
    // Copied, because pop_back would end the life of a referenced frame.
    Frame f = stack.back();
    stack.pop_back();
    if (f.is_object) {
      std::vector<M> list(std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(f.start)),
                          std::make_move_iterator(members.end()));
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(f.start), members.end());
      typename V::Object o;
      // Members are handed over in text order with repeated keys included; this function neither
      // sorts nor compares them.
      o.adopt_unsorted(std::move(list));
      return V(std::move(o));
    }
    typename V::Array list(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(f.start)),
                           std::make_move_iterator(items.end()));
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(f.start), items.end());
    return V(std::move(list));
  };
  auto open = [&]() -> Result<void, JsonError> {
    // The container being opened isn't on the stack yet, hence the + 1. Empty ones are checked
    // too, although they are never pushed.
    if (base_depth + stack.size() + 1 > max_depth_)
      return Err(error_at(pos_ + 1, "recursion limit exceeded", JsonErrorKind::RecursionLimit));
    ++pos_;
    return Ok;
  };
  auto push = [&](bool is_object) {
    // Room for a typical document at the first container of each kind, instead of growing
    // from one slot (most messages are a few small nested objects).
    if (stack.capacity() == 0) stack.reserve(8);
    if (is_object && members.capacity() == 0) {
      members.reserve(16);
      slots.reserve(8);
    } else if (!is_object && items.capacity() == 0) {
      items.reserve(16);
    }
    stack.push_back(Frame{is_object, is_object ? members.size() : items.size()});
  };
  // Reads `"key":` and opens its member slot; the value lands there when complete.
  auto read_key = [&]() -> Result<void, JsonError> {
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
    if (text_[pos_] != '"') return Err(error_at(pos_ + 1, "key must be a string", JsonErrorKind::Syntax));
    ++pos_;
    // The slot is made first so the key is decoded straight into its final string. The slot's
    // value is filled in later, through an index and not a pointer, because members may reallocate
    // while a nested object is read.
    members.emplace_back();
    RETURN_IF_ERROR(read_string_body(members.back().key));
    skip_ws();
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
    if (text_[pos_] != ':') return Err(error_at(pos_ + 1, "expected `:`", JsonErrorKind::Syntax));
    ++pos_;
    return Ok;
  };
  V value;
  while (true) {
    skip_ws();
    if (pos_ >= text_.size()) return Err(syntax("EOF while parsing a value"));
    // Each turn begins one value.
    if (values_left_ == 0)
      return Err(error_at(pos_ + 1, "more values than the reading's budget", JsonErrorKind::TooLarge));
    // Containers and scalars cost one each, keys nothing: [1,2] uses three. The count belongs to
    // the reader, so several reads on one reader draw on the same budget.
    --values_left_;
    char c = text_[pos_];
    bool have_value = true;
    switch (c) {
      case '{':
      case '[': {
        bool obj = c == '{';
        RETURN_IF_ERROR(open());
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == (obj ? '}' : ']')) {
          // Empty: no scratch space needed (an argument object is often `{}`).
          ++pos_;
          if (obj) value = V(typename V::Object());
          else value = V(typename V::Array());
          break;
        }
        // Must come before read_key: the frame records the current size as its start, and a member
        // added earlier would fall outside its own object.
        push(obj);
        if (obj) {
          RETURN_IF_ERROR(read_key());
          slots.push_back(members.size() - 1);
        }
        have_value = false;
        break;
      }
      case '"': {
        ++pos_;
        std::string s;
        RETURN_IF_ERROR(read_string_body(s));
        value = V(std::move(s));
        break;
      }
      case 'n':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("ull"));
        value = V();
        break;
      case 't':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("rue"));
        value = V(true);
        break;
      case 'f':
        ++pos_;
        RETURN_IF_ERROR(expect_literal("alse"));
        value = V(false);
        break;
      default: {
        if (c != '-' && !is_digit(c)) return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
        ASSIGN_OR_RETURN(Number num, read_number_body());
        if (num.kind == Kind::U64) value = V(num.u);
        else if (num.kind == Kind::I64) value = V(num.i);
        else value = V(num.f);
      }
    }
    if (!have_value) continue;
    // Attach the value and move on until another value must be read.
    while (true) {
      // No container is open, so this value is the whole tree. Text behind it is left unread for
      // the caller.
      if (stack.empty()) return value;
      const bool obj = stack.back().is_object;
      if (obj) {
        members[slots.back()].value = std::move(value);
        slots.pop_back();
      } else {
        items.push_back(std::move(value));
      }
      skip_ws();
      if (pos_ >= text_.size()) return Err(syntax(obj ? "EOF while parsing an object" : "EOF while parsing a list"));
      char d = text_[pos_];
      if (d == (obj ? '}' : ']')) {
        ++pos_;
        // The closed container becomes the current value, and the next turn attaches it to its own
        // parent or returns it.
        value = close_top();
        continue;
      }
      if (d != ',')
        return Err(error_at(pos_ + 1, obj ? "expected `,` or `}`" : "expected `,` or `]`", JsonErrorKind::Syntax));
      ++pos_;
      skip_ws();
      // The end of the text is let through here; read_key or the top of the outer loop reports it.
      if (pos_ < text_.size() && text_[pos_] == (obj ? '}' : ']'))
        return Err(error_at(pos_ + 1, "trailing comma", JsonErrorKind::Syntax));
      if (obj) {
        RETURN_IF_ERROR(read_key());
        slots.push_back(members.size() - 1);
      }
      break;
    }
  }
}

Result<Value, JsonError> TextReader::read_value() { return read_tree<true>(); }
Result<Content, JsonError> TextReader::read_content() { return read_tree<false>(); }

// Stands in for the next_key call that would return false, for callers that want exactly one
// member, and so makes the same depth_ and first_ changes. A comma here is an error, even with a
// valid second member behind it.
Result<void, JsonError> TextReader::end_single_entry_object() {
  skip_ws();
  if (pos_ >= text_.size()) return Err(syntax("EOF while parsing an object"));
  if (text_[pos_] != '}') return Err(error_at(pos_ + 1, "expected value", JsonErrorKind::Syntax));
  ++pos_;
  --depth_;
  first_ = false;
  return Ok;
}

// Consumes the next value whole and returns its description for an error message. A value that is
// itself malformed yields its own syntax error instead. Arrays and objects are skipped strictly,
// and no tree is built.
Result<std::string, JsonError> TextReader::read_found_text() {
  ASSIGN_OR_RETURN(Token t, peek());
  switch (t) {
    case Token::Null: RETURN_IF_ERROR(read_null()); return std::string(kFoundNull);
    case Token::Bool: {
      ASSIGN_OR_RETURN(bool b, read_bool());
      return found_bool(b);
    }
    case Token::Number: {
      ASSIGN_OR_RETURN(Number n, read_number());
      return found_text(n);
    }
    case Token::String: {
      std::string s;
      RETURN_IF_ERROR(read_string(s));
      return found_string(s);
    }
    case Token::Array: RETURN_IF_ERROR(skip_value()); return std::string(kFoundSequence);
    case Token::Object: RETURN_IF_ERROR(skip_value()); return std::string(kFoundMap);
  }
  return std::string();
}

// Call after the top-level value; without it a text like 1 2 would pass as 1.
Result<void, JsonError> TextReader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return Err(error_at(pos_ + 1, "trailing characters", JsonErrorKind::TrailingCharacters));
  return Ok;
}

namespace {
template <bool S>
Result<detail::BasicValue<S>, JsonError> parse_any(std::string_view text, const ParseOptions& options) {
  // Refuses an oversized input before reading a byte of it; a text of exactly max_bytes is
  // accepted. Line and column are 0 because the error has no place in the text.
  if (text.size() > options.max_bytes) {
    return Err(JsonError{JsonErrorKind::TooLarge,
                         "input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                             std::to_string(options.max_bytes) + " bytes",
                         0, 0});
  }
  TextReader r(text, options.max_depth);
  // Has to be set before the read below, which spends the budget.
  r.limit_values(options.max_values);
  Result<detail::BasicValue<S>, JsonError> v = [&] {
    if constexpr (S) return r.read_value();
    else return r.read_content();
  }();
  if (!v) return v;
  // An error here discards the finished tree, so a caller gets a value only if the entire text was
  // one JSON value.
  RETURN_IF_ERROR(r.finish());
  return v;
}
}  // namespace

Result<Value, JsonError> parse(std::string_view text, const ParseOptions& options) {
  return parse_any<true>(text, options);
}

Result<Content, JsonError> parse_content(std::string_view text, const ParseOptions& options) {
  return parse_any<false>(text, options);
}

}  // namespace brindlecrest::core::json
