/*
 * Picks a codec by type at compile time: scalars and containers have fixed ones, and a type with a
 * Record table gets one driven by that table. Containers and records hand each element or member
 * to the codec of its own type, so nested data is handled by recursion through the C++ types.
 * Reads fill the caller's object through out and stop at the first failure, which may leave a
 * container or record partly filled. Records expect an object that already carries its member
 * initializers, because defaults rest on them.
 */
#pragma once

// The codecs behind record.hpp. Every codec reads from a tree node (a Value, or buffered
// content: `H` says whether the rules of held content apply) and from text, and writes compact
// text and values. Node errors are Data errors without a position; text errors carry the
// reader's position.

// Internal to record.hpp, which includes it after its declarations: include record.hpp.

namespace brindlecrest::core::json {

namespace rec {

using NodeResult = Result<void, JsonError>;
using TextResult = Result<void, JsonError>;

inline constexpr std::string_view kSingleKey = "map with a single key";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kUnit = "unit";
// Expected text when a node's array has more elements than the record reads and H is false; the
// length reported beside it is the array's own.
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// Scalars, shared by the codecs (record.cpp).
template <class N>
NodeResult read_uint(const N& n, std::uint64_t max, std::string_view expect, std::uint64_t& out) {
  // With a max of 255, 200 is stored and 300 is a bad value. An i64 node is refused without
  // looking at its number, so it counts as negative; what remains, floats included, is a bad type.
  if (n.is_u64()) {
    if (n.u64_value() > max) return Err(invalid_value(found_text(n), expect));
    out = n.u64_value();
    return Ok;
  }
  if (n.is_i64()) return Err(invalid_value(found_text(n), expect));
  return Err(invalid_type(found_text(n), expect));
}
template <class N>
NodeResult read_int(const N& n, std::int64_t min, std::int64_t max, std::string_view expect, std::int64_t& out) {
  if (n.is_u64()) {
    // Compared as unsigned, so a number above the int64 range, such as 2^63, is refused before the
    // cast below could turn it negative.
    if (n.u64_value() > static_cast<std::uint64_t>(max)) return Err(invalid_value(found_text(n), expect));
    out = static_cast<std::int64_t>(n.u64_value());
    return Ok;
  }
  if (n.is_i64()) {
    // Only the lower bound is checked, since an i64 node is taken to be negative: for i8, -129
    // fails and -128 passes.
    if (n.i64_value() < min) return Err(invalid_value(found_text(n), expect));
    out = n.i64_value();
    return Ok;
  }
  return Err(invalid_type(found_text(n), expect));
}
TextResult read_uint_text(TextReader& r, std::uint64_t max, std::string_view expect, std::uint64_t& out);
TextResult read_int_text(TextReader& r, std::int64_t min, std::int64_t max, std::string_view expect, std::int64_t& out);
TextResult read_f64_text(TextReader& r, std::string_view expect, double& out);
TextResult read_string_text(TextReader& r, std::string& out);
TextResult read_bool_text(TextReader& r, bool& out);
// The found text of the next value as the error, positioned after it.
JsonError type_error_text(TextReader& r, std::string_view expect);
JsonError syntax_at_next(TextReader& r, std::string_view message);
JsonError trailing_element(TextReader& r);

template <class M>
bool is_absent(const M& m) {
  // Asks for has_value rather than for std::optional; a member without it is never absent, so
  // omit_when_absent has no effect on it.
  if constexpr (requires { m.has_value(); }) return !m.has_value();
  else return false;
}

template <class T>
constexpr auto field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

// Holds views only, so the strings behind them must outlive the read. Passing another set changes
// the wording or, with allow_array false, has an array refused as a wrong type.
struct RecordTexts {
  std::string_view type;    // wrong kind: "struct X"
  std::string_view length;  // short array: "struct X with N elements"
  bool allow_array = true;
};

template <class T>
std::string_view doc_of() {
  if constexpr (requires { T::doc; }) return T::doc;
  else return {};
}
template <class T>
std::string_view module_of() {
  if constexpr (requires { T::module; }) return T::module;
  else return {};
}

}  // namespace rec

// ---- scalars ----

template <>
struct Codec<std::string> {
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, std::string& out) {
    if (!n.is_string()) return Err(invalid_type(found_text(n), "a string"));
    out = n.string();
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, std::string& out) { return rec::read_string_text(r, out); }
  static void write_text(std::string& out, const std::string& v) { append_string(out, v); }
  static Value write_value(const std::string& v) { return Value(v); }
  static std::string type_name() { return "string"; }
};

template <>
struct Codec<bool> {
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, bool& out) {
    if (!n.is_bool()) return Err(invalid_type(found_text(n), "a boolean"));
    out = n.bool_value();
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, bool& out) { return rec::read_bool_text(r, out); }
  static void write_text(std::string& out, bool v) { out += v ? "true" : "false"; }
  static Value write_value(bool v) { return Value(v); }
  static std::string type_name() { return "boolean"; }
};

namespace rec {
template <class N>
constexpr std::string_view int_text(bool is_signed) {
  // The name follows from the width alone, so long and long long share one text wherever both have
  // 64 bits.
  constexpr std::size_t bits = sizeof(N) * 8;
  if (is_signed) return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
  return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
}
// bool has a codec of its own, and char is left out here and below, so it gets no integer codec
// whatever its sign on the platform.
template <class T>
concept Unsigned = std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
                   !std::is_same_v<T, char> && sizeof(T) <= 8;
template <class T>
concept Signed = std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && sizeof(T) <= 8;
}  // namespace rec

template <class U>
requires rec::Unsigned<U>
struct Codec<U> {
  static constexpr std::string_view expect = rec::int_text<U>(false);
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, U& out) {
    std::uint64_t v = 0;
    // Reads into 64 bits but with the limit of U, so the narrowing cast after it cannot lose
    // anything, and out stays untouched on failure.
    RETURN_IF_ERROR(rec::read_uint(n, std::numeric_limits<U>::max(), expect, v));
    out = static_cast<U>(v);
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, U& out) {
    std::uint64_t v = 0;
    RETURN_IF_ERROR(rec::read_uint_text(r, std::numeric_limits<U>::max(), expect, v));
    out = static_cast<U>(v);
    return Ok;
  }
  static void write_text(std::string& out, U v) { append_u64(out, v); }
  static Value write_value(U v) { return Value(static_cast<std::uint64_t>(v)); }
  static std::string type_name() { return std::string(expect); }
};

template <class I>
requires rec::Signed<I>
struct Codec<I> {
  static constexpr std::string_view expect = rec::int_text<I>(true);
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, I& out) {
    std::int64_t v = 0;
    RETURN_IF_ERROR(rec::read_int(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expect, v));
    out = static_cast<I>(v);
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, I& out) {
    std::int64_t v = 0;
    RETURN_IF_ERROR(rec::read_int_text(r, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expect, v));
    out = static_cast<I>(v);
    return Ok;
  }
  static void write_text(std::string& out, I v) { append_i64(out, v); }
  static Value write_value(I v) { return Value(static_cast<std::int64_t>(v)); }
  static std::string type_name() { return std::string(expect); }
};

template <class F>
requires(std::is_same_v<F, float> || std::is_same_v<F, double>) struct Codec<F> {
  static constexpr std::string_view expect = sizeof(F) == 4 ? "f32" : "f64";
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, F& out) {
    auto v = n.as_f64();
    if (!v) return Err(invalid_type(found_text(n), expect));
    out = static_cast<F>(*v);
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, F& out) {
    double v = 0;
    RETURN_IF_ERROR(rec::read_f64_text(r, expect, v));
    out = static_cast<F>(v);
    return Ok;
  }
  static void write_text(std::string& out, F v) {
    if constexpr (sizeof(F) == 4) append_f32(out, v);
    else append_f64(out, v);
  }
  // Non-finite numbers have no JSON form: they become null.
  static Value write_value(F v) {
    double d = static_cast<double>(v);
    // For infinity and NaN the difference is NaN, which compares unequal to 0; for a finite number
    // it is exactly 0.
    return d - d == 0 ? Value(d) : Value();
  }
  static std::string type_name() { return std::string(expect); }
};

// A free JSON value, kept as met (null included).
template <>
struct Codec<Value> {
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, Value& out) {
    if constexpr (std::is_same_v<N, Value>) out = n;
    else out = to_value(n);
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, Value& out) {
    // Builds a tree here, so the reader's nesting limit and value budget apply.
    ASSIGN_OR_RETURN(out, r.read_value());
    return Ok;
  }
  static void write_text(std::string& out, const Value& v) { append_compact(out, v); }
  static Value write_value(const Value& v) { return v; }
  static std::string type_name() { return "JsonValue"; }
};

// ---- containers ----

template <class X>
struct Codec<std::optional<X>> {
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, std::optional<X>& out) {
    // Null is taken before X sees the node, so an optional Value reads null as empty and not as a
    // held null.
    if (n.is_null()) {
      out.reset();
      return Ok;
    }
    X x{};
    RETURN_IF_ERROR(Codec<X>::template read_node<H>(n, x));
    out = std::move(x);
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, std::optional<X>& out) {
    ASSIGN_OR_RETURN(Token t, r.peek());
    if (t == Token::Null) {
      RETURN_IF_ERROR(r.read_null());
      out.reset();
      return Ok;
    }
    X x{};
    RETURN_IF_ERROR(Codec<X>::read_text(r, x));
    out = std::move(x);
    return Ok;
  }
  static void write_text(std::string& out, const std::optional<X>& v) {
    if (v) Codec<X>::write_text(out, *v);
    else out += "null";
  }
  static Value write_value(const std::optional<X>& v) { return v ? Codec<X>::write_value(*v) : Value(); }
  static std::string type_name() { return Codec<X>::type_name() + " | null"; }
};

template <class X>
struct Codec<std::vector<X>> {
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, std::vector<X>& out) {
    if (!n.is_array()) return Err(invalid_type(found_text(n), "a sequence"));
    const auto& items = n.array_items();
    // Old elements go only once the kind is right; after a failing element, out keeps those read
    // before it.
    out.clear();
    out.reserve(items.size());
    for (const auto& item : items) {
      // A fresh X for each element: record fields that are missing keep whatever the object holds,
      // so a reused one would carry values over from the element before.
      X x{};
      RETURN_IF_ERROR(Codec<X>::template read_node<H>(item, x));
      out.push_back(std::move(x));
    }
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, std::vector<X>& out) {
    ASSIGN_OR_RETURN(Token t, r.peek());
    if (t != Token::Array) return Err(rec::type_error_text(r, "a sequence"));
    RETURN_IF_ERROR(r.begin_array());
    out.clear();
    while (true) {
      // Has to come before each read: it takes the separator or the closing bracket and so leaves
      // the reader at the element.
      ASSIGN_OR_RETURN(bool more, r.next_element());
      if (!more) return Ok;
      X x{};
      RETURN_IF_ERROR(Codec<X>::read_text(r, x));
      out.push_back(std::move(x));
    }
  }
  static void write_text(std::string& out, const std::vector<X>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<X>::write_text(out, v[i]);
    }
    out += ']';
  }
  static Value write_value(const std::vector<X>& v) {
    Array items;
    items.reserve(v.size());
    for (const auto& x : v) items.push_back(Codec<X>::write_value(x));
    return Value(std::move(items));
  }
  static std::string type_name() { return Codec<X>::type_name() + "[]"; }
};

template <class Map>
struct MapCodec {
  using X = typename Map::mapped_type;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, Map& out) {
    if (!n.is_object()) return Err(invalid_type(found_text(n), "a map"));
    out.clear();
    for (const auto& m : n.object_members()) {
      X x{};
      RETURN_IF_ERROR(Codec<X>::template read_node<H>(m.value, x));
      out.insert_or_assign(m.key, std::move(x));  // a repeated key: the later entry wins
    }
    return Ok;
  }
  static rec::TextResult read_text(TextReader& r, Map& out) {
    ASSIGN_OR_RETURN(Token t, r.peek());
    if (t != Token::Object) return Err(rec::type_error_text(r, "a map"));
    RETURN_IF_ERROR(r.begin_object());
    out.clear();
    std::string key;
    while (true) {
      ASSIGN_OR_RETURN(bool more, r.next_key(key));
      if (!more) return Ok;
      X x{};
      RETURN_IF_ERROR(Codec<X>::read_text(r, x));
      // Copies the key, since the following next_key call writes into the same string. A repeated
      // key takes the later value, as in read_node.
      out.insert_or_assign(key, std::move(x));
    }
  }
  static void write_text(std::string& out, const Map& v) {
    out += '{';
    bool first = true;
    // Text follows the map's own iteration order: sorted for std::map with its default comparison,
    // unspecified for std::unordered_map.
    for (const auto& [k, x] : v) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      Codec<X>::write_text(out, x);
    }
    out += '}';
  }
  static Value write_value(const Map& v) {
    std::vector<Member> members;
    members.reserve(v.size());
    for (const auto& [k, x] : v) members.push_back(Member{k, Codec<X>::write_value(x)});
    Object o;
    o.adopt_unsorted(std::move(members));
    return Value(std::move(o));
  }
  static std::string type_name() { return "Record<string, " + Codec<X>::type_name() + ">"; }
};
template <class X, class Less, class Alloc>
struct Codec<std::map<std::string, X, Less, Alloc>> : MapCodec<std::map<std::string, X, Less, Alloc>> {};
template <class X, class Hash, class Eq, class Alloc>
struct Codec<std::unordered_map<std::string, X, Hash, Eq, Alloc>>
    : MapCodec<std::unordered_map<std::string, X, Hash, Eq, Alloc>> {};

// ---- records ----

template <class T>
requires IsRecord<T>
struct Codec<T> {
  static constexpr const auto& fields = Record<T>::fields;
  static constexpr std::size_t kCount = rec::field_count<T>;
  // The fields a reader takes: every field but the trailing write-only ones.
  static constexpr std::size_t kReadCount =
      std::apply([](const auto&... f) { return (std::size_t{0} + ... + (f.written_only ? 0 : 1)); }, fields);
  static_assert(std::apply(
                    [](const auto&... f) {
                      std::size_t i = 0;
                      return ((f.written_only || i++ < kReadCount) && ...);
                    },
                    fields),
                "write-only fields come after every field that is read");
  // Optional in the table and false by default, in which case unknown keys are skipped. Being a
  // constant, it lets the readers choose their branch at compile time.
  static constexpr bool kDeny = [] {
    if constexpr (requires { Record<T>::deny_unknown_fields; }) return Record<T>::deny_unknown_fields;
    else return false;
  }();

  static const std::string& type_text() {
    // Built once and kept for the rest of the program, since RecordTexts refers to it by view.
    static const std::string text = "struct " + std::string(Record<T>::name);
    return text;
  }
  static const std::string& length_text() {
    // Counts only the fields that are read: five fields with one write-only give 4 elements.
    static const std::string text = with_elements(type_text(), kReadCount);
    return text;
  }
  static constexpr bool kArrayForm = [] {
    if constexpr (requires { Record<T>::array_form; }) return Record<T>::array_form;
    else return true;
  }();
  static rec::RecordTexts texts() { return {type_text(), length_text(), kArrayForm}; }

  static const std::vector<std::string_view>& keys() {
    // One entry for each field, write-only ones included, so that an index from match also finds
    // the key here.
    static const std::vector<std::string_view> list = [] {
      std::vector<std::string_view> out;
      std::apply([&](const auto&... f) { (out.push_back(f.key), ...); }, fields);
      return out;
    }();
    return list;
  }

  // The index of the field that `key` names (key or alias), or -1.
  static int match(std::string_view key) {
    int found = -1;
    // The fold over || stops at the first match, so if two fields share a spelling the earlier one
    // in the table wins. Write-only fields never match, which makes their keys unknown ones.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((!std::get<I>(fields).written_only &&
                      (std::get<I>(fields).key == key || std::get<I>(fields).aliases.matches(key))
                  ? (found = static_cast<int>(I), true)
                  : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return found;
  }

  // Calls `f(field)` for field `idx`.
  template <class F>
  static void visit(std::size_t idx, F&& f) {
    // Turns a run-time index into a compile-time field: f is instantiated for each field but
    // called only for the one at idx. The field's type reaches f through its argument, hence the
    // generic lambdas at the call sites.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((idx == I ? (f(std::get<I>(fields)), true) : false) || ...);
    }
    (std::make_index_sequence<kCount>{});
  }

  template <class Fd>
  static void apply_default(const Fd& f, T& out) {
    // Without a function the member is left as it is, which is its initializer's value only if out
    // came in freshly constructed.
    if (f.make_default) out.*f.member = f.make_default();
  }

  // Unseen fields in declaration order: required ones fail, defaulted ones take their default.
  static rec::NodeResult settle(T& out, const std::bitset<kCount>& seen) {
    rec::NodeResult res = Ok;
    // An inner true stops the fold, so the first missing required field in table order is the one
    // reported: with id and source both missing, the error names id. An unseen Optional field
    // needs no action, as its member is still empty.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((seen[I] ? false : [&] {
        const auto& f = std::get<I>(fields);
        if (f.written_only) return false;
        if (f.presence == Presence::Required) {
          res = Err(missing_field(f.key));
          return true;
        }
        if (f.presence == Presence::Defaulted) apply_default(f, out);
        return false;
      }()) || ...);
    }
    (std::make_index_sequence<kCount>{});
    return res;
  }

  // Takes an object by key or an array by position. Only the object form ends in settle; the array
  // form deals with defaults as it meets them.
  template <bool H, class N>
  static rec::NodeResult read_node_with(const N& n, T& out, const rec::RecordTexts& t) {
    if (n.is_object()) {
      std::bitset<kCount> seen;
      for (const auto& m : n.object_members()) {
        int idx = match(m.key);
        // The -1 must be handled before the casts to size_t below, where it would become a huge
        // index.
        if (idx < 0) {
          if constexpr (kDeny) return Err(unknown_field(m.key, keys()));
          continue;
        }
        // An alias shares the index of its key, so source followed by its alias from is a
        // duplicate, reported under source.
        if (seen[static_cast<std::size_t>(idx)]) return Err(duplicate_field(keys()[static_cast<std::size_t>(idx)]));
        seen[static_cast<std::size_t>(idx)] = true;
        rec::NodeResult r = Ok;
        visit(static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::Type;
          r = Codec<M>::template read_node<H>(m.value, out.*f.member);
        });
        if (!r) return r;
      }
      return settle(out, seen);
    }
    if (n.is_array() && t.allow_array) {
      const auto& items = n.array_items();
      rec::NodeResult r = Ok;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                 const auto& f = std::get<I>(fields);
                 using M = typename std::remove_cvref_t<decltype(f)>::Type;
                 // Write-only fields have no place in the array form.
                 if (I >= kReadCount) return false;
                 if (I < items.size()) r = Codec<M>::template read_node<H>(items[I], out.*f.member);
                 else if (f.may_end_array) apply_default(f, out);
                 else r = Err(invalid_length(I, t.length));
                 return !r.has_value();
               }()) ||
               ...);
      }
      (std::make_index_sequence<kCount>{});
      if (!r) return r;
      // Extra items are an error even when every field was read. H picks the wording of the
      // expected length; the number reported is the full size.
      if (items.size() > kReadCount)
        return Err(
            invalid_length(items.size(), H ? elements_in_sequence(kReadCount) : std::string(rec::kFewerElements)));
      return Ok;
    }
    return Err(invalid_type(found_text(n), t.type));
  }

  // Mirrors read_node_with but pulls tokens one at a time, so checks happen in text order: an
  // early error is returned before the text after it has been looked at.
  static rec::TextResult read_text_with(TextReader& r, T& out, const rec::RecordTexts& t) {
    ASSIGN_OR_RETURN(Token tok, r.peek());
    if (tok == Token::Object) {
      RETURN_IF_ERROR(r.begin_object());
      std::bitset<kCount> seen;
      std::string key;
      while (true) {
        ASSIGN_OR_RETURN(bool more, r.next_key(key));
        if (!more) break;
        int idx = match(key);
        if (idx < 0) {
          if constexpr (kDeny) return Err(r.error(unknown_field(key, keys())));
          // The value has to be consumed even though nothing wants it, or next_key would meet it
          // where a separator or closing bracket belongs.
          RETURN_IF_ERROR(r.skip_value());
          continue;
        }
        // Checked before the second value is read, so the first is not overwritten.
        if (seen[static_cast<std::size_t>(idx)])
          return Err(r.error(duplicate_field(keys()[static_cast<std::size_t>(idx)])));
        seen[static_cast<std::size_t>(idx)] = true;
        rec::TextResult res = Ok;
        visit(static_cast<std::size_t>(idx), [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::Type;
          res = Codec<M>::read_text(r, out.*f.member);
        });
        if (!res) return res;
      }
      // Missing fields are known only once the closing bracket is consumed. The error from settle
      // has no position, so its message is wrapped in one placed there.
      auto s = settle(out, seen);
      if (!s) return Err(r.error(std::move(s).error().message));
      return Ok;
    }
    if (tok == Token::Array && t.allow_array) {
      RETURN_IF_ERROR(r.begin_array());
      // Remembers that the closing bracket was consumed. From then on next_element must not be
      // called, as it would read past this array.
      bool ended = false;
      rec::TextResult res = Ok;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                 const auto& f = std::get<I>(fields);
                 using M = typename std::remove_cvref_t<decltype(f)>::Type;
                 if (I >= kReadCount) return false;
                 // For [1] and two fields to read: field 0 finds an element and reads it; field 1
                 // finds none, sets ended and takes its default or fails with a length of 1.
                 if (!ended) {
                   auto more = r.next_element();
                   if (!more) {
                     res = Err(std::move(more).error());
                     return true;
                   }
                   ended = !*more;
                 }
                 if (!ended) res = Codec<M>::read_text(r, out.*f.member);
                 else if (f.may_end_array) apply_default(f, out);
                 else res = Err(r.error(invalid_length(I, t.length)));
                 return !res.has_value();
               }()) ||
               ...);
      }
      (std::make_index_sequence<kCount>{});
      if (!res) return res;
      // When each field found an element, the closing bracket is still unread. This call consumes
      // it; a further element is an error instead.
      if (!ended) {
        ASSIGN_OR_RETURN(bool more, r.next_element());
        if (more) return Err(rec::trailing_element(r));
      }
      return Ok;
    }
    return Err(rec::type_error_text(r, t.type));
  }

  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, T& out) {
    return read_node_with<H>(n, out, texts());
  }
  static rec::TextResult read_text(TextReader& r, T& out) { return read_text_with(r, out, texts()); }

  static void write_text(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    // Goes through the fields in table order, write-only ones included. An empty optional without
    // skip_when_absent is written as null.
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = typename std::remove_cvref_t<decltype(f)>::Type;
                const M& m = v.*f.member;
                // Leaves before the comma is written, so an omitted field leaves no stray
                // separator.
                if (f.skip_when_absent && rec::is_absent(m)) return;
                if (!first) out += ',';
                first = false;
                append_string(out, f.key);
                out += ':';
                Codec<M>::write_text(out, m);
              }(),
              ...);
        },
        fields);
    out += '}';
  }

  static Value write_value(const T& v) {
    std::vector<Member> members;
    members.reserve(kCount);
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = typename std::remove_cvref_t<decltype(f)>::Type;
                const M& m = v.*f.member;
                if (f.skip_when_absent && rec::is_absent(m)) return;
                members.push_back(Member{std::string(f.key), Codec<M>::write_value(m)});
              }(),
              ...);
        },
        fields);
    Object o;
    // Table order is not key order, so the members go in as unsorted.
    o.adopt_unsorted(std::move(members));
    return Value(std::move(o));
  }

  static std::string type_name() { return std::string(Record<T>::name); }
};

}  // namespace brindlecrest::core::json
