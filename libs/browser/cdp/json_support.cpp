/*
 * Wraps the core JSON type in free functions whose readers take a possibly null pointer, so
 * string_of(member(v, "id")) needs no check in between.
 */
#include "browser/cdp/json_support.hpp"

namespace brindlecrest::browser::cdp {

std::optional<Json> parse_json_text(std::string_view text) {
  // A failed parse becomes none, and whatever the parser said about it is dropped here.
  auto parsed = core::json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string write_compact(const Json& value) { return core::json::write_compact(value); }

const Json* member(const Json& value, std::string_view key) { return value.find(key); }

const std::string* string_of(const Json* value) { return value ? value->if_string() : nullptr; }

std::optional<std::uint64_t> u64_of(const Json* value) {
  return value && value->is_integer() ? value->as_u64() : std::nullopt;
}

std::optional<std::int64_t> i64_of(const Json* value) {
  return value && value->is_integer() ? value->as_i64() : std::nullopt;
}

std::optional<std::span<const Json>> array_of(const Json* value) {
  const auto* items = value ? value->if_array() : nullptr;
  if (!items) return std::nullopt;
  // The span views the array inside the value, so it must not outlive or span a change to it; an
  // empty array gives an empty span, not none.
  return std::span<const Json>(*items);
}

bool is_object(const Json& value) { return value.is_object(); }

Json make_object(std::initializer_list<std::pair<std::string_view, Json>> members) { return Json::object(members); }

Json object_with(std::string_view key, Json value) {
  Json o = Json::empty_object();
  o.set(std::string(key), std::move(value));
  return o;
}

std::string text_member(const Json& value, std::string_view key) {
  const std::string* s = string_of(value.find(key));
  // A missing key, a non-string and a real "" all read as ""; use string_of to tell them apart.
  return s ? *s : std::string();
}

Json make_string(std::string text) { return Json(std::move(text)); }

Json make_bool(bool value) { return Json(value); }

}  // namespace brindlecrest::browser::cdp
