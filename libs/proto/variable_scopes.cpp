/*
 * Resolves the names in "{{name}}" placeholders to JSON values and writes their text into a
 * string. interpolate() cuts out each name and hands it to lookup(), which picks the scope or
 * scopes to search; lookup_in_scope() then finds the value within one scope. Lookups return
 * pointers into the scopes' own maps, so a result must not be kept across a change to them. A name
 * that cannot be resolved gives null, not an error.
 */
#include "proto/variable_scopes.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/text.hpp"

namespace brindlecrest::proto {

namespace {

enum class Scope { kParameters, kProfile, kVariables, kLoop };

// Each prefix ends in its dot, so none is the beginning of another and the order of the rows does
// not matter. A row added or removed must change the array size as well.
constexpr std::array<std::pair<std::string_view, Scope>, 12> kPrefixes = {{
    {"parameters.", Scope::kParameters},
    {"parameter.", Scope::kParameters},
    {"param.", Scope::kParameters},
    {"global.", Scope::kParameters},
    {"profile.", Scope::kProfile},
    {"flow.", Scope::kProfile},
    {"variables.", Scope::kVariables},
    {"variable.", Scope::kVariables},
    {"var.", Scope::kVariables},
    {"loop.", Scope::kLoop},
    {"loop_item.", Scope::kLoop},
    {"row.", Scope::kLoop},
}};

const JsonMap& scope_of(const VariableScopes& s, Scope which) {
  switch (which) {
    case Scope::kParameters: return s.parameters;
    case Scope::kProfile: return s.profile;
    case Scope::kVariables: return s.variables;
    case Scope::kLoop: return s.loop;
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return s.variables;
}

// An array index: decimal digits with at most one leading plus sign, within 64 bits.
std::optional<std::uint64_t> index_of(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto r = std::from_chars(segment.data(), segment.data() + segment.size(), n);
  // Digits alone can still exceed 64 bits: 18446744073709551616 is reported as out of range and so
  // is no index.
  if (r.ec != std::errc() || r.ptr != segment.data() + segment.size()) return std::nullopt;
  return n;
}

}  // namespace

const JsonValue* VariableScopes::lookup_in_scope(const JsonMap& scope, std::string_view path) {
  // A key that itself contains dots wins over a walk along the same path.
  if (auto whole = scope.find(path); whole != scope.end()) return &whole->second;
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return nullptr;
  // Only the part before the first dot is tried as a key here. With "user" holding {"tags": ["x",
  // "y"]}, the path "user.tags.1" starts at "user", steps to "tags", then takes element 1, "y".
  auto head = scope.find(path.substr(0, dot));
  if (head == scope.end()) return nullptr;
  const JsonValue* current = &head->second;
  std::string_view rest = path.substr(dot + 1);
  while (true) {
    const std::size_t next = rest.find('.');
    const std::string_view segment = rest.substr(0, next);
    if (current->is_object()) {
      current = current->find(segment);
    } else if (current->is_array()) {
      auto i = index_of(segment);
      current = i ? current->at(static_cast<std::size_t>(*i)) : nullptr;
    } else {
      // Segments are left over, but a text, number, boolean or null has nothing to step into.
      return nullptr;
    }
    if (!current) return nullptr;
    if (next == std::string_view::npos) return current;
    rest = rest.substr(next + 1);
  }
}

const JsonValue* VariableScopes::lookup(std::string_view name) const {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return nullptr;
  for (const auto& [prefix, which] : kPrefixes) {
    if (trimmed.substr(0, prefix.size()) == prefix) {
      // The prefixed search is final: if "var.x" finds no x among the variables, no other scope is
      // tried.
      return lookup_in_scope(scope_of(*this, which), trimmed.substr(prefix.size()));
    }
  }
  for (Scope which : {Scope::kLoop, Scope::kVariables, Scope::kProfile, Scope::kParameters}) {
    // A stored JSON null is still a found value, so it hides the same name in later scopes.
    if (const JsonValue* v = lookup_in_scope(scope_of(*this, which), trimmed)) return v;
  }
  return nullptr;
}

std::string interpolation_text(const JsonValue& value) {
  if (value.is_null()) return {};
  // Texts return before the JSON writer, which would add quotes and escapes.
  if (const std::string* s = value.if_string()) return *s;
  return core::json::write_compact(value);
}

// With x holding "1", "a{{x}}b{{c" becomes "a1b{{c": the first pair is replaced, and the unclosed
// one is copied as it stands.
std::string VariableScopes::interpolate(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      // The text before `open` is already written, so the final append must start at the braces to
      // avoid repeating it.
      pos = open;
      break;
    }
    if (const JsonValue* v = lookup(text.substr(open + 2, close - open - 2))) out += interpolation_text(*v);
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace brindlecrest::proto
