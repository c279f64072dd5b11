/*
 * Finds values inside parsed JSON and converts them, answering null, nothing or an empty object
 * where the document has another shape than expected. Both json_pointer overloads run the same
 * walk, which serves const and mutable roots alike.
 */
#include "app/llm/wire_json.hpp"

#include <cmath>

namespace brindlecrest::app::llm {

namespace {

template <class V>
V* walk(V& root, std::string_view pointer) {
  V* at = &root;
  // Each round takes one token off the front: "/choices/0/delta" steps through "choices", "0" and
  // "delta". An empty pointer returns the root itself.
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    std::string_view token = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string key;
    for (std::size_t i = 0; i < token.size(); ++i) {
      // Unescaped in one pass, so "~01" becomes "~1": the "~0" gives "~" and the "1" is copied as
      // it is. Two replacements in a row could turn it into "/".
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        key += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        key += token[i];
      }
    }
    if (at->is_object()) {
      at = at->find(key);
    } else if (at->is_array()) {
      // An array index has one spelling: "0" and "10" are accepted, "01" and an empty token are
      // not.
      if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : key) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      auto& items = at->array_items();
      at = index < items.size() ? &items[index] : nullptr;
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace

const core::json::Value* json_pointer(const core::json::Value& root, std::string_view pointer) {
  return walk(root, pointer);
}
core::json::Value* json_pointer(core::json::Value& root, std::string_view pointer) { return walk(root, pointer); }

std::optional<std::uint64_t> non_negative_integer(const core::json::Value* v) {
  if (v == nullptr || !v->is_u64()) return std::nullopt;
  return v->u64_value();
}

const std::string* string_member(const core::json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr ? m->if_string() : nullptr;
}

core::json::Value arguments_object(std::string_view arguments) {
  auto parsed = core::json::parse(arguments);
  // Valid JSON of another type, such as an array, also ends as the empty object.
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return core::json::Value::empty_object();
}

core::json::Value widened(float f) {
  if (!std::isfinite(f)) return nullptr;
  return core::json::Value(static_cast<double>(f));
}

std::string compact(const core::json::Value& v) { return core::json::write_compact(v); }

}  // namespace brindlecrest::app::llm
