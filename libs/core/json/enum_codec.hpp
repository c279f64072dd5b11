/*
 * Translates C++ enumerations to and from JSON, and holds the functions through which callers read
 * values and describe types. A codec reads either a tree in memory (read_node) or a TextReader
 * (read_text), and writes text or a Value. For std::variant types the layout picks the branch at
 * compile time, lookup turns a name into an index, and visit turns that index into the
 * alternative's type. Internal and untagged layouts first load text into a Content and continue on
 * the tree. The flag H selects the looser rules for held content.
 */
#pragma once

// Enumeration codecs (plain names, and std::variant alternatives in three layouts) and the
// entry points of record.hpp.

// Internal to record.hpp (after record_codec.hpp): include record.hpp.

namespace brindlecrest::core::json {

// ---- plain enumerations (names only, externally tagged) ----

template <class E>
requires IsPlainEnum<E>
struct Codec<E> {
  // The names listed in an "unknown variant" error. A description may supply its own list;
  // otherwise it is each name followed by its aliases. It serves messages only: lookup does not
  // consult it, so changing it does not change what is read.
  static const std::vector<std::string_view>& accepted() {
    static const std::vector<std::string_view> list = [] {
      std::vector<std::string_view> out;
      if constexpr (requires { Enum<E>::accepted; }) {
        for (auto s : Enum<E>::accepted) out.push_back(s);
      } else {
        for (const auto& n : Enum<E>::names) {
          out.push_back(n.name);
          for (std::uint8_t i = 0; i < n.aliases.count; ++i) out.push_back(n.aliases.items[i]);
        }
      }
      return out;
    }();
    return list;
  }
  // The first entry whose name or alias equals the text wins, so an alias on an earlier entry
  // hides the same name on a later one.
  static std::optional<E> lookup(std::string_view s) {
    for (const auto& n : Enum<E>::names)
      if (n.name == s || n.aliases.matches(s)) return n.value;
    return std::nullopt;
  }
  // Aliases are for reading only; writing uses the main name. A value that names does not list
  // yields an empty view, so each enumerator that can be written needs an entry.
  static std::string_view name_of(E v) {
    for (const auto& n : Enum<E>::names)
      if (n.value == v) return n.name;
    return {};
  }

  // Takes "Red" or the single-key form {"Red": null}. With H set, {"Red": {}} passes as well. The
  // name is checked before the content, so an unknown name is the error reported when both are
  // wrong.
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, E& out) {
    std::string_view s;
    if (n.is_string()) {
      s = n.string();
    } else if (n.is_object()) {
      const auto& o = n.object_members();
      // Checked before o[0] is touched, so an empty object is refused here along with one of
      // several keys.
      if (o.size() != 1) return Err(invalid_value(kFoundMap, rec::kSingleKey));
      s = o[0].key;
      const auto& content = o[0].value;
      auto v = lookup(s);
      if (!v) return Err(unknown_variant(s, accepted()));
      if (!(content.is_null() || (H && content.is_object() && content.object_members().empty())))
        return Err(invalid_type(found_text(content), rec::kUnit));
      out = *v;
      return Ok;
    } else {
      return Err(invalid_type(found_text(n), rec::kStringOrMap));
    }
    auto v = lookup(s);
    if (!v) return Err(unknown_variant(s, accepted()));
    out = *v;
    return Ok;
  }

  // The text counterpart of read_node with H false: {"Red": null} is accepted and {"Red": {}} is
  // not. An empty object is a syntax error here, while read_node reports an invalid value.
  static rec::TextResult read_text(TextReader& r, E& out) {
    ASSIGN_OR_RETURN(Token t, r.peek());
    std::string s;
    if (t == Token::String) {
      RETURN_IF_ERROR(r.read_string(s));
      auto v = lookup(s);
      if (!v) return Err(r.error(unknown_variant(s, accepted())));
      out = *v;
      return Ok;
    }
    if (t != Token::Object) return Err(rec::syntax_at_next(r, "expected value"));
    RETURN_IF_ERROR(r.begin_object());
    ASSIGN_OR_RETURN(bool more, r.next_key(s));
    if (!more) return Err(r.error_at(r.offset(), "expected value", JsonErrorKind::Syntax));
    auto v = lookup(s);
    if (!v) return Err(r.error(unknown_variant(s, accepted())));
    ASSIGN_OR_RETURN(Token c, r.peek());
    if (c != Token::Null) return Err(rec::type_error_text(r, rec::kUnit));
    RETURN_IF_ERROR(r.read_null());
    // Closes the object, so that the reader stands behind the whole value and the caller can go on
    // with what follows it.
    RETURN_IF_ERROR(r.end_single_entry_object());
    out = *v;
    return Ok;
  }

  static void write_text(std::string& out, E v) { append_string(out, name_of(v)); }
  static Value write_value(E v) { return Value(name_of(v)); }
  static std::string type_name() { return std::string(Enum<E>::name); }
};

// ---- enumerations with content (std::variant) ----

template <class T>
requires IsVariantEnum<T>
struct Codec<T> {
  // The position in this tuple doubles as the std::variant index: emplace, std::get and visit all
  // use the same number. Reordering the descriptions without reordering the alternatives would
  // pair names with the wrong types.
  static constexpr const auto& vars = Enum<T>::variants;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Enum<T>::variants)>>;
  static constexpr Layout layout = Enum<T>::layout;
  static_assert(kCount == std::variant_size_v<T>, "one description per alternative, in order");
  // Under this layout the content shares one object with the tag, so it must consist of named
  // fields. A newtype holding, say, a number would have no key to stand under, and
  // read_internal_node reads content for struct variants only.
  static_assert(layout.kind != LayoutKind::Internal ||
                    std::apply(
                        [](const auto&... v) {
                          return ((std::remove_cvref_t<decltype(v)>::shape == Shape::Unit ||
                                   std::remove_cvref_t<decltype(v)>::shape == Shape::Struct) &&
                                  ...);
                        },
                        Enum<T>::variants),
                "an internally tagged enumeration holds unit and struct variants only");

  static std::string_view enum_name() { return Enum<T>::name; }

  // Same rule as for plain enumerations: the description's own list if it has one, otherwise names
  // and aliases in order of declaration. Used for error messages, not for matching.
  static const std::vector<std::string_view>& accepted() {
    static const std::vector<std::string_view> list = [] {
      std::vector<std::string_view> out;
      if constexpr (requires { Enum<T>::accepted; }) {
        for (auto s : Enum<T>::accepted) out.push_back(s);
      } else {
        std::apply(
            [&](const auto&... v) {
              (
                  [&] {
                    out.push_back(v.name);
                    for (std::uint8_t i = 0; i < v.aliases.count; ++i) out.push_back(v.aliases.items[i]);
                  }(),
                  ...);
            },
            vars);
      }
      return out;
    }();
    return list;
  }
  // One text per variant, whatever its shape, so that the variant's index can be used directly:
  // variant Move of enumeration Cmd gives "struct variant Cmd::Move".
  static const std::vector<std::string>& variant_texts() {
    static const std::vector<std::string> list = [] {
      std::vector<std::string> out;
      std::apply(
          [&](const auto&... v) {
            (out.push_back("struct variant " + std::string(enum_name()) + "::" + std::string(v.name)), ...);
          },
          vars);
      return out;
    }();
    return list;
  }
  // Indexed like variant_texts. These name the expected form when the content of a unit variant in
  // the adjacent layout is not null.
  static const std::vector<std::string>& unit_texts() {
    static const std::vector<std::string> list = [] {
      std::vector<std::string> out;
      std::apply(
          [&](const auto&... v) {
            (out.push_back("unit variant " + std::string(enum_name()) + "::" + std::string(v.name)), ...);
          },
          vars);
      return out;
    }();
    return list;
  }
  static const std::string& internal_text() {
    static const std::string text = "internally tagged enum " + std::string(enum_name());
    return text;
  }
  // One object holds the tag and, for a struct variant, the variant's fields; other keys are
  // skipped by the variant's record.
  template <bool H, class N>
  static rec::NodeResult read_internal_node(const N& n, T& out) {
    // The array form is opt-in for each enumeration; without array_form an array falls through to
    // the type error below.
    if (layout.array_form && n.is_array()) return read_internal_array<H>(n, out);
    if (!n.is_object()) return Err(invalid_type(found_text(n), internal_text()));
    const N* tag = nullptr;
    // The loop runs to the end even after the tag is found, because a second tag further on must
    // be refused. A Content can hold repeated keys, so this case does occur.
    for (const auto& m : n.object_members()) {
      if (m.key != layout.tag) continue;
      if (tag) return Err(duplicate_field(layout.tag));
      tag = &m.value;
    }
    if (!tag) return Err(missing_field(layout.tag));
    if (!tag->is_string()) return Err(invalid_type(found_text(*tag), rec::kVariantIdentifier));
    int i = lookup(tag->string());
    if (i < 0) return Err(unknown_variant(tag->string(), accepted()));
    // The lambda given to visit cannot return from this function, so it leaves its outcome in res.
    // The same pattern serves the other readers built on visit.
    rec::NodeResult res = Ok;
    visit(static_cast<std::size_t>(i), [&](const auto& d, auto ic) {
      using D = std::remove_cvref_t<decltype(d)>;
      typename D::Type alt{};
      // The variant's record gets the whole object, tag included, and picks out its own fields. A
      // unit variant reads nothing further, so extra keys beside its tag are ignored.
      if constexpr (D::shape == Shape::Struct) res = Codec<typename D::Type>::template read_node<H>(n, alt);
      // The alternative is built aside and moved in only on success, so a failed read leaves the
      // previous content of out in place.
      if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
    });
    return res;
  }
  // ["name", values of the variant's fields in order...]: exactly as many values as it has.
  template <bool H, class N>
  static rec::NodeResult read_internal_array(const N& n, T& out) {
    const auto& items = n.array_items();
    // Must come before items[0] is read.
    if (items.empty()) return Err(invalid_length(0, internal_text()));
    if (!items[0].is_string()) return Err(invalid_type(found_text(items[0]), rec::kVariantIdentifier));
    int i = lookup(items[0].string());
    if (i < 0) return Err(unknown_variant(items[0].string(), accepted()));
    rec::NodeResult res = Ok;
    visit(static_cast<std::size_t>(i), [&](const auto& d, auto ic) {
      using D = std::remove_cvref_t<decltype(d)>;
      typename D::Type alt{};
      if constexpr (D::shape == Shape::Struct) {
        // Copies the values behind the name into an array of their own, so that the record reads
        // them by position: ["move", 1, 2] hands [1, 2] to the record of "move".
        typename N::Array rest(items.begin() + 1, items.end());
        res = Codec<typename D::Type>::template read_node_with<H>(
            N(std::move(rest)), alt, struct_texts<typename D::Type>(decltype(ic)::value, false, true, true));
      } else if (items.size() > 1) {
        // A unit variant has no fields, so ["stop"] is complete and ["stop", 1] fails with length
        // 2. The name counts as one element, hence the 1 in the expected text.
        res = Err(invalid_length(items.size(), H ? elements_in_sequence(1) : std::string(rec::kFewerElements)));
      }
      if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
    });
    return res;
  }
  static const std::string& adjacent_text() {
    static const std::string text = "adjacently tagged enum " + std::string(enum_name());
    return text;
  }

  // Answers the index of the first variant whose name or alias matches, or -1. Callers must test
  // for a negative result before the cast to size_t, which would turn -1 into a huge index. The
  // fold over || stops at the first match, so the order of declaration settles a shared alias.
  static int lookup(std::string_view s) {
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(vars).name == s || std::get<I>(vars).aliases.matches(s) ? (found = static_cast<int>(I), true)
                                                                                  : false) ||
             ...);
    }
    (std::make_index_sequence<kCount>{});
    return found;
  }
  // Bridges a run-time index to compile-time types: f is instantiated for every variant but called
  // only for number idx. It receives the description and an integral_constant, whose type carries
  // the index, so the callback can write emplace<decltype(ic)::value>. With idx at kCount or
  // above, f is not called at all.
  template <class F>
  static void visit(std::size_t idx, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((idx == I ? (f(std::get<I>(vars), std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    }
    (std::make_index_sequence<kCount>{});
  }
  // Lets callers judge a name that came without content before anything is read. An index outside
  // the list would answer Unit, so pass only indexes that lookup has found.
  static Shape shape_of(std::size_t idx) {
    Shape s = Shape::Unit;
    visit(idx, [&](const auto& v, auto) { s = std::remove_cvref_t<decltype(v)>::shape; });
    return s;
  }

  // Picks the wording for errors in a struct variant's content. The adjacent layout names the
  // variant in full and takes precedence over the text flag; held content in the external layout
  // gets the short "struct variant".
  template <class Alt>
  static rec::RecordTexts struct_texts(std::size_t idx, bool adjacent, bool held, bool text) {
    // One list for each alternative type, built for all variants with the field count of Alt. Only
    // entries whose variant has the type Alt are asked for; indexing by idx keeps two variants of
    // the same type apart in the message.
    static const std::vector<std::string> lengths = [] {
      std::vector<std::string> out;
      for (const auto& t : variant_texts()) out.push_back(with_elements(t, rec::field_count<Alt>));
      return out;
    }();
    if (adjacent) return {variant_texts()[idx], lengths[idx], false};
    if (text) return {variant_texts()[idx], lengths[idx], true};
    return {"struct variant", lengths[idx], held};
  }

  // The content of variant `idx` from a node.
  template <bool H, class N>
  static rec::NodeResult read_content_node(std::size_t idx, const N& c, T& out, bool adjacent) {
    rec::NodeResult res = Ok;
    visit(idx, [&](const auto& v, auto ic) {
      using D = std::remove_cvref_t<decltype(v)>;
      using Alt = typename D::Type;
      if constexpr (D::shape == Shape::Unit) {
        // With H, an external {"Stop": {}} counts as unit content just like {"Stop": null}. The
        // adjacent layout insists on null in either mode.
        bool ok = c.is_null() || (!adjacent && H && c.is_object() && c.object_members().empty());
        if (!ok) res = Err(invalid_type(found_text(c), adjacent ? std::string_view(unit_texts()[idx]) : rec::kUnit));
        else out.template emplace<decltype(ic)::value>();
      } else if constexpr (D::shape == Shape::Newtype) {
        Alt alt{};
        // The wrapped member is read directly, so the alternative's own struct leaves no trace in
        // the JSON: content 5 fills the member, not an object around it.
        res = Codec<typename D::Inner>::template read_node<H>(c, alt.*v.member);
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      } else if constexpr (D::shape == Shape::Struct) {
        Alt alt{};
        res = Codec<Alt>::template read_node_with<H>(c, alt, struct_texts<Alt>(idx, adjacent, H, false));
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      } else {
        // The remaining shapes have no special form here: the codec of the alternative's type
        // reads the content as it stands.
        Alt alt{};
        res = Codec<Alt>::template read_node<H>(c, alt);
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      }
    });
    return res;
  }

  // Mirrors read_content_node for a reader standing at the content. It follows the rules with H
  // false, so the empty object is no substitute for null in a unit variant.
  static rec::TextResult read_content_text(std::size_t idx, TextReader& r, T& out, bool adjacent) {
    rec::TextResult res = Ok;
    visit(idx, [&](const auto& v, auto ic) {
      using D = std::remove_cvref_t<decltype(v)>;
      using Alt = typename D::Type;
      if constexpr (D::shape == Shape::Unit) {
        // Peeks before reading, so that a wrong token is reported as a type error naming the
        // expected unit form.
        auto t = r.peek();
        if (!t) {
          res = Err(std::move(t).error());
        } else if (*t != Token::Null) {
          res = Err(rec::type_error_text(r, adjacent ? std::string_view(unit_texts()[idx]) : rec::kUnit));
        } else {
          res = r.read_null();
          if (res) out.template emplace<decltype(ic)::value>();
        }
      } else if constexpr (D::shape == Shape::Newtype) {
        Alt alt{};
        res = Codec<typename D::Inner>::read_text(r, alt.*v.member);
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      } else if constexpr (D::shape == Shape::Struct) {
        Alt alt{};
        res = Codec<Alt>::read_text_with(r, alt, struct_texts<Alt>(idx, adjacent, false, true));
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      } else {
        Alt alt{};
        res = Codec<Alt>::read_text(r, alt);
        if (res) out.template emplace<decltype(ic)::value>(std::move(alt));
      }
    });
    return res;
  }

  // A variant name given without content.
  static std::string unit_form_error(std::size_t idx) {
    // Call this only when the variant is not a unit: every shape other than Struct is reported as
    // a newtype variant.
    Shape s = shape_of(idx);
    return invalid_type(kFoundUnitVariant, s == Shape::Struct ? "struct variant" : "newtype variant");
  }

  // The tag of an adjacently tagged enumeration, read as a name without content.
  template <bool H, class N>
  static Result<std::size_t, JsonError> read_tag_node(const N& n) {
    // Accepts "Stop" and {"Stop": null} and answers the variant's index. The variant's shape is
    // not checked here, because its content stands under a separate key.
    std::string_view s;
    if (n.is_string()) {
      s = n.string();
    } else if (n.is_object()) {
      const auto& o = n.object_members();
      if (o.size() != 1) return Err(invalid_value(kFoundMap, rec::kSingleKey));
      s = o[0].key;
      int i = lookup(s);
      if (i < 0) return Err(unknown_variant(s, accepted()));
      // Only null: unlike the content of a unit variant, a tag never takes an empty object.
      if (!o[0].value.is_null()) return Err(invalid_type(found_text(o[0].value), rec::kUnit));
      return static_cast<std::size_t>(i);
    } else {
      return Err(invalid_type(found_text(n), rec::kStringOrMap));
    }
    int i = lookup(s);
    if (i < 0) return Err(unknown_variant(s, accepted()));
    return static_cast<std::size_t>(i);
  }

  // The same two forms as read_tag_node, taken from a reader. The reader is left behind the
  // complete tag, where the caller's loop asks for the next key.
  static Result<std::size_t, JsonError> read_tag_text(TextReader& r) {
    ASSIGN_OR_RETURN(Token t, r.peek());
    std::string s;
    if (t == Token::String) {
      RETURN_IF_ERROR(r.read_string(s));
    } else if (t == Token::Object) {
      RETURN_IF_ERROR(r.begin_object());
      ASSIGN_OR_RETURN(bool more, r.next_key(s));
      if (!more) return Err(r.error_at(r.offset(), "expected value", JsonErrorKind::Syntax));
      int i = lookup(s);
      if (i < 0) return Err(r.error(unknown_variant(s, accepted())));
      ASSIGN_OR_RETURN(Token c, r.peek());
      if (c != Token::Null) return Err(rec::type_error_text(r, rec::kUnit));
      RETURN_IF_ERROR(r.read_null());
      RETURN_IF_ERROR(r.end_single_entry_object());
      return static_cast<std::size_t>(i);
    } else {
      return Err(rec::syntax_at_next(r, "expected value"));
    }
    int i = lookup(s);
    if (i < 0) return Err(r.error(unknown_variant(s, accepted())));
    return static_cast<std::size_t>(i);
  }

  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, T& out) {
    if constexpr (layout.kind == LayoutKind::External) {
      if (n.is_string()) {
        int i = lookup(n.string());
        if (i < 0) return Err(unknown_variant(n.string(), accepted()));
        auto idx = static_cast<std::size_t>(i);
        // A bare string suits unit variants only: "Move" for a variant with fields is refused,
        // since its content is absent.
        if (shape_of(idx) != Shape::Unit) return Err(unit_form_error(idx));
        // Passing null as content sends a bare name through the same code as {"Stop": null}.
        return read_content_node<H>(idx, Value::null_value(), out, false);
      }
      if (n.is_object()) {
        const auto& o = n.object_members();
        // The single key is the variant's name, so an object with none or several does not tell
        // which variant is meant.
        if (o.size() != 1) return Err(invalid_value(kFoundMap, rec::kSingleKey));
        int i = lookup(o[0].key);
        if (i < 0) return Err(unknown_variant(o[0].key, accepted()));
        return read_content_node<H>(static_cast<std::size_t>(i), o[0].value, out, false);
      }
      return Err(invalid_type(found_text(n), rec::kStringOrMap));
    } else if constexpr (layout.kind == LayoutKind::Adjacent) {
      if (n.is_object()) {
        std::optional<std::size_t> tag;
        // Points into n, which outlives the loop, so no copy is needed. It stays null when the tag
        // comes first.
        const N* held = nullptr;
        bool seen_tag = false;
        bool seen_content = false;
        // Members are taken in stored order, and that order matters: content behind the tag is
        // read at once, content before it waits in held. Keys other than these two are ignored.
        for (const auto& m : n.object_members()) {
          if (m.key == layout.tag) {
            if (seen_tag) return Err(duplicate_field(layout.tag));
            seen_tag = true;
            ASSIGN_OR_RETURN(tag, read_tag_node<H>(m.value));
            // Content met before the tag is read by the rules of held content.
            if (held) RETURN_IF_ERROR(read_content_node<true>(*tag, *held, out, true));
          } else if (m.key == layout.content) {
            if (seen_content) return Err(duplicate_field(layout.content));
            seen_content = true;
            // Content found after the tag keeps the caller's H. Suppose the variant wraps a plain
            // enumeration and H is false: {"Red": {}} is refused here, yet the same content placed
            // before the tag is accepted, because it is read with H true.
            if (tag) RETURN_IF_ERROR(read_content_node<H>(*tag, m.value, out, true));
            else held = &m.value;
          }
        }
        if (!seen_tag) return Err(missing_field(layout.tag));
        if (!seen_content) {
          // Only a unit variant may leave the content key out. For every other shape it is
          // required, even if the inner type could be read from null.
          if (shape_of(*tag) != Shape::Unit) return Err(missing_field(layout.content));
          return read_content_node<H>(*tag, N::null_value(), out, true);
        }
        return Ok;
      }
      if (n.is_array()) {
        const auto& items = n.array_items();
        if (items.empty()) return Err(invalid_length(0, adjacent_text()));
        std::size_t idx = 0;
        const auto& t = items[0];
        if (t.is_string()) {
          int i = lookup(t.string());
          if (i < 0) return Err(unknown_variant(t.string(), accepted()));
          idx = static_cast<std::size_t>(i);
        } else if (H && t.is_u64()) {
          // Held content may give the tag as a position: with three variants, 0, 1 and 2 are valid
          // and 3 is refused. The test comes before the cast, so idx stays in range for everything
          // below.
          if (t.u64_value() >= kCount)
            return Err(invalid_value(found_text(t), "variant index 0 <= i < " + std::to_string(kCount)));
          idx = static_cast<std::size_t>(t.u64_value());
        } else {
          return Err(invalid_type(found_text(t), rec::kVariantIdentifier));
        }
        // The array form has exactly two elements, so a unit variant must spell out its null:
        // ["Stop", null] is read, ["Stop"] fails with length 1.
        if (items.size() < 2) return Err(invalid_length(1, adjacent_text()));
        // Content is read before surplus elements are counted, so bad content is the error
        // reported first. When only the count is wrong, out has already been filled by the time
        // the error is returned.
        RETURN_IF_ERROR(read_content_node<H>(idx, items[1], out, true));
        if (items.size() > 2)
          return Err(invalid_length(items.size(), H ? elements_in_sequence(2) : std::string(rec::kFewerElements)));
        return Ok;
      }
      return Err(invalid_type(found_text(n), adjacent_text()));
    } else if constexpr (layout.kind == LayoutKind::Internal) {
      return read_internal_node<H>(n, out);
    } else {
      // Untagged: every form is tried on the same input, by the rules of held content.
      bool done = false;
      // The first alternative that reads without error wins, and the errors of the others are
      // dropped. Put narrow forms before broad ones: an alternative that accepts almost anything
      // hides all those declared after it.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                 using Alt = typename std::remove_cvref_t<decltype(std::get<I>(vars))>::Type;
                 // A fresh object for every attempt, so fields filled by a failed one cannot leak
                 // into the next.
                 Alt alt{};
                 if (!Codec<Alt>::template read_node<true>(n, alt)) return false;
                 out.template emplace<I>(std::move(alt));
                 done = true;
                 return true;
               }()) ||
               ...);
      }
      (std::make_index_sequence<kCount>{});
      if (!done) return Err(no_matching_form(enum_name()));
      return Ok;
    }
  }

  static rec::TextResult read_text(TextReader& r, T& out) {
    if constexpr (layout.kind == LayoutKind::External) {
      ASSIGN_OR_RETURN(Token t, r.peek());
      std::string s;
      if (t == Token::String) {
        RETURN_IF_ERROR(r.read_string(s));
        int i = lookup(s);
        if (i < 0) return Err(r.error(unknown_variant(s, accepted())));
        auto idx = static_cast<std::size_t>(i);
        if (shape_of(idx) != Shape::Unit) return Err(r.error(unit_form_error(idx)));
        // A bare name leaves no content to take from the reader, so the unit variant is read from
        // a null node.
        auto res = read_content_node<false>(idx, Value::null_value(), out, false);
        // Errors from the node readers are made without the reader. Only the message is kept, and
        // r.error turns it into an error of this reader; the other places that call node readers
        // from here do the same.
        if (!res) return Err(r.error(std::move(res).error().message));
        return Ok;
      }
      if (t != Token::Object) return Err(rec::syntax_at_next(r, "expected value"));
      RETURN_IF_ERROR(r.begin_object());
      ASSIGN_OR_RETURN(bool more, r.next_key(s));
      if (!more) return Err(r.error_at(r.offset(), "expected value", JsonErrorKind::Syntax));
      int i = lookup(s);
      if (i < 0) return Err(r.error(unknown_variant(s, accepted())));
      RETURN_IF_ERROR(read_content_text(static_cast<std::size_t>(i), r, out, false));
      return r.end_single_entry_object();
    } else if constexpr (layout.kind == LayoutKind::Adjacent) {
      ASSIGN_OR_RETURN(Token t, r.peek());
      if (t == Token::Object) {
        RETURN_IF_ERROR(r.begin_object());
        std::optional<std::size_t> tag;
        // Owns its data, unlike the pointer used in read_node: the reader moves on past the
        // content, so it must be stored until the tag tells how to read it.
        std::optional<Content> held;
        bool seen_content = false;
        std::string key;
        while (true) {
          ASSIGN_OR_RETURN(bool more, r.next_key(key));
          if (!more) break;
          if (key == layout.tag) {
            if (tag) return Err(r.error(duplicate_field(layout.tag)));
            // Once the tag is known, content met earlier can be decoded. If none was held, a later
            // content key is read straight from the text.
            ASSIGN_OR_RETURN(tag, read_tag_text(r));
            if (held) {
              auto res = read_content_node<true>(*tag, *held, out, true);
              if (!res) return Err(r.error(std::move(res).error().message));
            }
          } else if (key == layout.content) {
            if (seen_content) return Err(r.error(duplicate_field(layout.content)));
            // Set for held content as well, so a second content key is refused whichever side of
            // the tag the first one stood on.
            seen_content = true;
            if (tag) {
              RETURN_IF_ERROR(read_content_text(*tag, r, out, true));
            } else {
              ASSIGN_OR_RETURN(held, r.read_content());
            }
          } else {
            // The value of an unknown key must still be consumed, or the next call to next_key
            // would start in the middle of it.
            RETURN_IF_ERROR(r.skip_value());
          }
        }
        if (!tag) return Err(r.error(missing_field(layout.tag)));
        if (!seen_content) {
          // Same rule as in read_node: {"t": "Stop"} is complete for a unit variant when the tag
          // key is t, while any other shape needs its content key.
          if (shape_of(*tag) != Shape::Unit) return Err(r.error(missing_field(layout.content)));
          auto res = read_content_node<false>(*tag, Value::null_value(), out, true);
          if (!res) return Err(r.error(std::move(res).error().message));
        }
        return Ok;
      }
      if (t == Token::Array) {
        RETURN_IF_ERROR(r.begin_array());
        ASSIGN_OR_RETURN(bool first, r.next_element());
        if (!first) return Err(r.error(invalid_length(0, adjacent_text())));
        ASSIGN_OR_RETURN(Token tt, r.peek());
        // From text the tag must be a name; the numeric position that read_node takes with H set
        // is refused here.
        if (tt != Token::String) return Err(rec::type_error_text(r, rec::kVariantIdentifier));
        std::string s;
        RETURN_IF_ERROR(r.read_string(s));
        int i = lookup(s);
        if (i < 0) return Err(r.error(unknown_variant(s, accepted())));
        ASSIGN_OR_RETURN(bool second, r.next_element());
        if (!second) return Err(r.error(invalid_length(1, adjacent_text())));
        RETURN_IF_ERROR(read_content_text(static_cast<std::size_t>(i), r, out, true));
        // This call is needed even for a correct array: it confirms that nothing follows the
        // content, and no other call here ends the array.
        ASSIGN_OR_RETURN(bool third, r.next_element());
        if (third) return Err(rec::trailing_element(r));
        return Ok;
      }
      return Err(rec::type_error_text(r, adjacent_text()));
    } else if constexpr (layout.kind == LayoutKind::Internal) {
      // The fields may come before the tag: hold the whole object, repeated keys included.
      ASSIGN_OR_RETURN(Token t, r.peek());
      // Checks the kind of value before loading it, so that a number or string is refused without
      // building a Content first.
      if (t != Token::Object && !(layout.array_form && t == Token::Array))
        return Err(rec::type_error_text(r, internal_text()));
      ASSIGN_OR_RETURN(Content held, r.read_content());
      // Because the object was held, its fields are read with H true, which makes this path more
      // lenient inside the fields than from_value is.
      auto res = read_internal_node<true>(held, out);
      if (!res) return Err(r.error(std::move(res).error().message));
      return Ok;
    } else {
      // Several alternatives may have to be tried on the same input, so the value is loaded once
      // and each attempt reads the stored copy.
      ASSIGN_OR_RETURN(Content held, r.read_content());
      auto res = read_node<true>(held, out);
      if (!res) return Err(r.error(std::move(res).error().message));
      return Ok;
    }
  }

  // Appends to out the form that the readers above take back, always using the main name of the
  // variant and never an alias.
  static void write_text(std::string& out, const T& v) {
    visit(v.index(), [&](const auto& d, auto ic) {
      using D = std::remove_cvref_t<decltype(d)>;
      const auto& alt = std::get<decltype(ic)::value>(v);
      auto content = [&] {
        if constexpr (D::shape == Shape::Newtype) Codec<typename D::Inner>::write_text(out, alt.*d.member);
        else if constexpr (D::shape != Shape::Unit) Codec<typename D::Type>::write_text(out, alt);
      };
      if constexpr (layout.kind == LayoutKind::Untagged) {
        content();
      } else if constexpr (layout.kind == LayoutKind::External) {
        if constexpr (D::shape == Shape::Unit) {
          append_string(out, d.name);
        } else {
          out += '{';
          append_string(out, d.name);
          out += ':';
          content();
          out += '}';
        }
      } else if constexpr (layout.kind == LayoutKind::Internal) {
        out += '{';
        append_string(out, layout.tag);
        out += ':';
        append_string(out, d.name);
        if constexpr (D::shape == Shape::Struct) {
          // The record's own members follow the tag inside the same object.
          std::string fields;
          // The record writes a complete object into a side buffer, because its braces have to be
          // merged with the ones already opened here.
          Codec<typename D::Type>::write_text(fields, alt);
          // A record without written members gives {}, two characters, and needs neither a comma
          // nor merging. Otherwise the text from position 1 is appended: {"x":1} becomes "x":1}
          // behind the tag, bringing its own closing brace. Hence the return, which skips the
          // brace added below.
          if (fields.size() > 2) {
            out += ',';
            out.append(fields, 1, std::string::npos);
            return;
          }
        }
        out += '}';
      } else {
        out += '{';
        append_string(out, layout.tag);
        out += ':';
        append_string(out, d.name);
        // A unit variant gets no content key at all, which the readers accept as a missing content
        // for that shape.
        if constexpr (D::shape != Shape::Unit) {
          out += ',';
          append_string(out, layout.content);
          out += ':';
          content();
        }
        out += '}';
      }
    });
  }

  // The tree counterpart of write_text; each layout gives the same structure, built as a Value
  // instead of characters.
  static Value write_value(const T& v) {
    Value result;
    visit(v.index(), [&](const auto& d, auto ic) {
      using D = std::remove_cvref_t<decltype(d)>;
      const auto& alt = std::get<decltype(ic)::value>(v);
      auto content = [&] {
        Value c;
        if constexpr (D::shape == Shape::Newtype) c = Codec<typename D::Inner>::write_value(alt.*d.member);
        else if constexpr (D::shape != Shape::Unit) c = Codec<typename D::Type>::write_value(alt);
        return c;
      };
      if constexpr (layout.kind == LayoutKind::Untagged) {
        result = content();
      } else if constexpr (layout.kind == LayoutKind::External) {
        if constexpr (D::shape == Shape::Unit) result = Value(d.name);
        else result.set(std::string(d.name), content());
      } else if constexpr (layout.kind == LayoutKind::Internal) {
        if constexpr (D::shape == Shape::Struct) result = Codec<typename D::Type>::write_value(alt);
        // Must follow the record's assignment, which replaces result as a whole and would discard
        // a tag set earlier. For a unit variant the tag is the only member.
        result.set(std::string(layout.tag), Value(d.name));
      } else {
        result.set(std::string(layout.tag), Value(d.name));
        if constexpr (D::shape != Shape::Unit) result.set(std::string(layout.content), content());
      }
    });
    return result;
  }

  static std::string type_name() { return std::string(Enum<T>::name); }
};

// Records that hold one std::variant as `value` read and write as that variant.
template <class W>
concept VariantWrapper = requires {
  &W::value;
}
&&IsVariantEnum<std::remove_cvref_t<decltype(W::value)>> && !IsRecord<W>;

// The wrapper adds no level to the JSON and passes H on unchanged, so it reads exactly as its
// variant does; type_name gives the variant's name too. The concept excludes described records, so
// a record with a field called value keeps its record codec.
template <class W>
requires VariantWrapper<W>
struct Codec<W> {
  using V = std::remove_cvref_t<decltype(W::value)>;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, W& out) {
    return Codec<V>::template read_node<H>(n, out.value);
  }
  static rec::TextResult read_text(TextReader& r, W& out) { return Codec<V>::read_text(r, out.value); }
  static void write_text(std::string& out, const W& v) { Codec<V>::write_text(out, v.value); }
  static Value write_value(const W& v) { return Codec<V>::write_value(v.value); }
  static std::string type_name() { return Codec<V>::type_name(); }
};

// ---- entry points ----

template <class T>
Result<T, JsonError> from_value(const Value& value) {
  // Codecs fill an existing object, so T must be default-constructible. On failure only the error
  // is returned and a half-filled object is dropped here, which is why the readers may leave out
  // partly written.
  T out{};
  auto r = Codec<T>::template read_node<false>(value, out);
  if (!r) return Err(std::move(r).error());
  return out;
}

// For content that was stored before its type was known: H is true, so an empty object passes for
// a unit variant's content and an adjacent tag in an array may be a number.
template <class T>
Result<T, JsonError> from_content(const Content& content) {
  T out{};
  auto r = Codec<T>::template read_node<true>(content, out);
  if (!r) return Err(std::move(r).error());
  return out;
}

// Takes a Content like from_content but applies the stricter rules of from_value. Choose between
// the two by the rules wanted, not by the argument's type.
template <class T>
Result<T, JsonError> from_read_order(const Content& content) {
  T out{};
  auto r = Codec<T>::template read_node<false>(content, out);
  if (!r) return Err(std::move(r).error());
  return out;
}

// The parsed Content lives only until this function returns, so T must own whatever it keeps from
// it. Reading follows the rules of from_content, not those of from_text.
template <class T>
Result<T, JsonError> from_content_text(std::string_view text, const ParseOptions& options) {
  auto content = parse_content(text, options);
  if (!content) return Err(std::move(content).error());
  return from_content<T>(*content);
}

// Reads one value and leaves the reader open: nothing checks what follows, so the caller can
// continue with the same reader or finish it itself.
template <class T>
Result<T, JsonError> read_text(TextReader& reader) {
  T out{};
  RETURN_IF_ERROR(Codec<T>::read_text(reader, out));
  return out;
}

template <class T>
Result<T, JsonError> from_text(std::string_view text, std::size_t max_bytes) {
  // Tested before a reader is made, so oversized input costs no parsing. The limit is inclusive:
  // with max_bytes 10, a text of 10 bytes is read and one of 11 is refused.
  if (text.size() > max_bytes) {
    return Err(JsonError{JsonErrorKind::TooLarge,
                         "input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                             std::to_string(max_bytes) + " bytes",
                         0, 0});
  }
  TextReader reader(text);
  T out{};
  RETURN_IF_ERROR(Codec<T>::read_text(reader, out));
  // Runs after the value has been read, to settle that the input ends there; the result is
  // returned only if this succeeds as well.
  RETURN_IF_ERROR(reader.finish());
  return out;
}

// Builds the description at run time from the same field list the codec uses, one entry per field
// in declaration order. No instance of T is needed.
template <class T>
requires IsRecord<T> RecordInfo describe() {
  RecordInfo info;
  info.name = Record<T>::name;
  info.doc = rec::doc_of<Record<T>>();
  info.module = rec::module_of<Record<T>>();
  info.deny_unknown_fields = Codec<T>::kDeny;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::Type;
              FieldInfo fi;
              fi.key = f.key;
              // A field without a member name of its own is listed under its JSON key, so name
              // repeats key in that case.
              fi.name = f.member_name.empty() ? f.key : f.member_name;
              fi.type = Codec<M>::type_name();
              fi.presence = f.presence;
              fi.omit_when_absent = f.skip_when_absent;
              fi.array_default = f.may_end_array;
              fi.write_only = f.written_only;
              for (std::uint8_t i = 0; i < f.aliases.count; ++i) fi.aliases.push_back(f.aliases.items[i]);
              fi.doc = f.documentation;
              info.fields.push_back(std::move(fi));
            }(),
            ...);
      },
      Record<T>::fields);
  return info;
}

// Covers both kinds of enumeration with one result type, variants in declaration order.
template <class T>
requires(IsPlainEnum<T> || IsVariantEnum<T>) EnumInfo describe_enum() {
  EnumInfo info;
  info.name = Enum<T>::name;
  info.doc = rec::doc_of<Enum<T>>();
  info.module = rec::module_of<Enum<T>>();
  // Shared by both branches below, which differ only in where shape and type name come from. The
  // type is an empty string for variants that carry no content.
  auto add = [&info](const auto& v, Shape shape, std::string type) {
    VariantInfo vi;
    vi.name = v.name;
    for (std::uint8_t i = 0; i < v.aliases.count; ++i) vi.aliases.push_back(v.aliases.items[i]);
    vi.shape = shape;
    vi.type = std::move(type);
    info.variants.push_back(std::move(vi));
  };
  if constexpr (IsPlainEnum<T>) {
    // Plain enumerations have no layout of their own. They are described as external with unit
    // variants, which matches how their codec reads and writes them.
    info.layout = external();
    for (const auto& n : Enum<T>::names) add(n, Shape::Unit, "");
  } else {
    info.layout = Enum<T>::layout;
    std::apply(
        [&](const auto&... v) {
          (
              [&] {
                using D = std::remove_cvref_t<decltype(v)>;
                if constexpr (D::shape == Shape::Unit) add(v, D::shape, "");
                else if constexpr (D::shape == Shape::Newtype) add(v, D::shape, Codec<typename D::Inner>::type_name());
                else add(v, D::shape, Codec<typename D::Type>::type_name());
              }(),
              ...);
        },
        Enum<T>::variants);
  }
  return info;
}

}  // namespace brindlecrest::core::json
