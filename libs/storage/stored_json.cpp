#include "storage/stored_json.hpp"

#include "core/json/errors.hpp"

namespace brindlecrest::storage::json {

namespace {

// "invalid type: <what v is>, expected <expected>"
JsonError invalid_type(const Content& v, std::string_view expected) {
  return {core::json::JsonErrorKind::Data, core::json::invalid_type(core::json::found_text(v), expected), 0, 0};
}

}  // namespace

core::Result<Content, JsonError> parse(std::string_view text, std::size_t max_depth) {
  return core::json::parse_content(text, {.max_depth = max_depth});
}

core::Result<std::vector<std::string>, JsonError> as_string_list(const Content& v) {
  if (!v.is_array()) return core::Err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.array_items().size());
  for (const auto& item : v.array_items()) {
    if (!item.is_string()) return core::Err(invalid_type(item, "a string"));
    out.push_back(item.string());
  }
  return out;
}

core::Result<std::map<std::string, std::string>, JsonError> as_string_map(const Content& v) {
  if (!v.is_object()) return core::Err(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& member : v.object_members()) {
    if (!member.value.is_string()) return core::Err(invalid_type(member.value, "a string"));
    out.insert_or_assign(member.key, member.value.string());
  }
  return out;
}

core::Result<std::vector<std::string>, JsonError> parse_string_list(std::string_view text) {
  auto parsed = TRY(parse(text));
  return as_string_list(parsed);
}

core::Result<std::map<std::string, std::string>, JsonError> parse_string_map(std::string_view text) {
  auto parsed = TRY(parse(text));
  return as_string_map(parsed);
}

void write_string_map(std::string& out, const std::map<std::string, std::string>& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    write_string(out, k);
    out += ':';
    write_string(out, v);
  }
  out += '}';
}

void write_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_string(out, list[i]);
  }
  out += ']';
}

}  // namespace brindlecrest::storage::json
