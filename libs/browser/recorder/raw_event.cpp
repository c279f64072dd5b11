#include "browser/recorder/raw_event.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/json/errors.hpp"

namespace brindlecrest::browser::recorder {

namespace {

using core::Err;
using core::json::Content;
using core::json::JsonError;
namespace je = core::json;
template <class T>
using R = core::Result<T, JsonError>;

std::string found(const Content& v) {
  switch (v.kind()) {
    case core::json::Kind::Null: return std::string(je::kFoundNull);
    case core::json::Kind::Bool: return je::found_bool(v.bool_value());
    case core::json::Kind::U64: return je::found_u64(v.u64_value());
    case core::json::Kind::I64: return je::found_i64(v.i64_value());
    case core::json::Kind::F64: return je::found_f64(v.f64_value());
    case core::json::Kind::String: return je::found_string(v.string());
    case core::json::Kind::Array: return std::string(je::kFoundSequence);
    case core::json::Kind::Object: return std::string(je::kFoundMap);
  }
  return {};
}

JsonError bad(const Content& v, std::string_view expected) { return JsonError(je::invalid_type(found(v), expected)); }

R<std::string> read_string(const Content& v) {
  if (!v.is_string()) return Err(bad(v, "a string"));
  return v.string();
}

R<std::optional<std::string>> read_opt_string(const Content& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return Err(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

R<std::optional<bool>> read_opt_bool(const Content& v) {
  if (v.is_null()) return std::optional<bool>{};
  if (!v.is_bool()) return Err(bad(v, "a boolean"));
  return std::optional<bool>(v.bool_value());
}

R<std::uint64_t> read_u64(const Content& v) {
  if (v.is_u64()) return v.u64_value();
  if (v.is_i64() && v.i64_value() >= 0) return static_cast<std::uint64_t>(v.i64_value());
  return Err(bad(v, "u64"));
}

R<std::optional<std::int32_t>> read_opt_i32(const Content& v) {
  if (v.is_null()) return std::optional<std::int32_t>{};
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (v.is_i64() && v.i64_value() >= lo && v.i64_value() <= hi)
    return std::optional<std::int32_t>(static_cast<std::int32_t>(v.i64_value()));
  if (v.is_u64() && v.u64_value() <= static_cast<std::uint64_t>(hi))
    return std::optional<std::int32_t>(static_cast<std::int32_t>(v.u64_value()));
  return Err(bad(v, "i32"));
}

R<double> read_f64(const Content& v) {
  if (!v.is_number()) return Err(bad(v, "f64"));
  if (v.is_u64()) return static_cast<double>(v.u64_value());
  if (v.is_i64()) return static_cast<double>(v.i64_value());
  return v.f64_value();
}

// Visits the record's fields, from an object (keys as listed; others ignored; a repeat is an
// error) or an array (values in field order, no more than the fields).
template <std::size_t N, class F>
R<void> visit_fields(const Content& v, const std::array<std::string_view, N>& keys, std::size_t required,
                     std::string_view record, F&& field) {
  if (const auto* obj = v.if_object()) {
    std::set<std::string_view> seen;
    for (const auto& m : obj->members()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (m.key != keys[i]) continue;
        if (!seen.insert(keys[i]).second) return Err(JsonError(je::duplicate_field(keys[i])));
        auto r = field(i, m.value);
        if (!r) return r;
      }
    }
    for (std::size_t i = 0; i < required; ++i)
      if (!seen.contains(keys[i])) return Err(JsonError(je::missing_field(keys[i])));
    return core::Ok;
  }
  if (const auto* arr = v.if_array()) {
    const std::string expected = "struct " + std::string(record) + " with " + std::to_string(N) + " elements";
    if (arr->size() > N || arr->size() < required) return Err(JsonError(je::invalid_length(arr->size(), expected)));
    for (std::size_t i = 0; i < arr->size(); ++i) {
      auto r = field(i, (*arr)[i]);
      if (!r) return r;
    }
    return core::Ok;
  }
  return Err(bad(v, "struct " + std::string(record)));
}

R<proto::BoundingBox> read_box(const Content& v) {
  static constexpr std::array<std::string_view, 4> keys = {"x", "y", "width", "height"};
  proto::BoundingBox b;
  double* slots[] = {&b.x, &b.y, &b.width, &b.height};
  auto r = visit_fields(v, keys, 4, "BoundingBox", [&](std::size_t i, const Content& f) -> R<void> {
    auto d = read_f64(f);
    if (!d) return Err(std::move(d).error());
    *slots[i] = *d;
    return core::Ok;
  });
  if (!r) return Err(std::move(r).error());
  return b;
}

R<RawEventTarget> read_target(const Content& v) {
  static constexpr std::array<std::string_view, 16> keys = {
      "tagName",     "id",          "name",        "className",  "innerText", "placeholder",
      "type",        "ariaLabel",   "ariaRole",    "boundingBox", "attributes", "nearbyLabel",
      "isVisible",   "isEnabled",   "isEditable",  "pageUrl"};
  RawEventTarget t;
  std::string* strings[] = {&t.tag_name,    &t.id,   &t.name,       &t.class_name, &t.inner_text,
                            &t.placeholder, &t.type, &t.aria_label, &t.aria_role};
  auto r = visit_fields(v, keys, 0, "RawEventTarget", [&](std::size_t i, const Content& f) -> R<void> {
    if (i < 9) {
      auto s = read_string(f);
      if (!s) return Err(std::move(s).error());
      *strings[i] = std::move(*s);
      return core::Ok;
    }
    switch (i) {
      case 9:
        if (!f.is_null()) {
          auto b = read_box(f);
          if (!b) return Err(std::move(b).error());
          t.bounding_box = *b;
        }
        return core::Ok;
      case 10: {
        const auto* obj = f.if_object();
        if (!obj) return Err(bad(f, "a map"));
        for (const auto& m : obj->members()) {
          auto s = read_string(m.value);
          if (!s) return Err(std::move(s).error());
          if (!t.attributes.emplace(m.key, std::move(*s)).second) return Err(JsonError(je::duplicate_field(m.key)));
        }
        return core::Ok;
      }
      case 11: {
        auto s = read_opt_string(f);
        if (!s) return Err(std::move(s).error());
        t.nearby_label = std::move(*s);
        return core::Ok;
      }
      case 15: {
        auto s = read_opt_string(f);
        if (!s) return Err(std::move(s).error());
        t.page_url = std::move(*s);
        return core::Ok;
      }
      default: {
        auto b = read_opt_bool(f);
        if (!b) return Err(std::move(b).error());
        (i == 12 ? t.is_visible : i == 13 ? t.is_enabled : t.is_editable) = *b;
        return core::Ok;
      }
    }
  });
  if (!r) return Err(std::move(r).error());
  return t;
}

R<RawRecorderEvent> read_event(const Content& v) {
  static constexpr std::array<std::string_view, 8> keys = {"type", "timestamp", "target", "text",
                                                           "key",  "deltaX",    "deltaY", "url"};
  RawRecorderEvent e;
  auto r = visit_fields(v, keys, 1, "RawRecorderEvent", [&](std::size_t i, const Content& f) -> R<void> {
    switch (i) {
      case 0: {
        auto s = read_string(f);
        if (!s) return Err(std::move(s).error());
        e.type = std::move(*s);
        return core::Ok;
      }
      case 1: {
        auto n = read_u64(f);
        if (!n) return Err(std::move(n).error());
        e.timestamp = *n;
        return core::Ok;
      }
      case 2:
        if (!f.is_null()) {
          auto t = read_target(f);
          if (!t) return Err(std::move(t).error());
          e.target = std::move(*t);
        }
        return core::Ok;
      case 5:
      case 6: {
        auto d = read_opt_i32(f);
        if (!d) return Err(std::move(d).error());
        (i == 5 ? e.delta_x : e.delta_y) = *d;
        return core::Ok;
      }
      default: {
        auto s = read_opt_string(f);
        if (!s) return Err(std::move(s).error());
        (i == 3 ? e.text : i == 4 ? e.key : e.url) = std::move(*s);
        return core::Ok;
      }
    }
  });
  if (!r) return Err(std::move(r).error());
  return e;
}

R<RawRecorderEvent> read_event_text(std::string_view text) {
  auto content = core::json::parse_content(text);
  if (!content) return Err(std::move(content).error());
  return read_event(*content);
}

}  // namespace

core::Result<RawRecorderEvent, JsonError> RawRecorderEvent::from_payload(std::string_view text) {
  auto content = core::json::parse_content(text);
  if (!content) return read_event_text(text);
  if (const auto* obj = content->if_object()) {
    if (const Content* inner = obj->find("payload")) {
      if (inner->is_string()) return read_event_text(inner->string());
      return read_event(*inner);
    }
  }
  return read_event(*content);
}

}  // namespace brindlecrest::browser::recorder
