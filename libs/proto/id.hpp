#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brindlecrest::proto {

// A text value with a type of its own, so one kind of identifier cannot stand in for another.
// Any text is valid, the empty text included; blank ids are refused by the workflow checks.
template <class Tag>
class Identifier {
 public:
  static constexpr std::string_view kTypeName = Tag::kTypeName;
  static constexpr std::string_view kDocumentation = Tag::kDocumentation;

  Identifier() = default;
  explicit Identifier(std::string text) : text_(std::move(text)) {}
  explicit Identifier(std::string_view text) : text_(text) {}
  explicit Identifier(const char* text) : text_(text) {}

  const std::string& text() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const Identifier&, const Identifier&) = default;
  friend auto operator<=>(const Identifier&, const Identifier&) = default;
  friend bool operator==(const Identifier& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

struct WorkflowIdTag {
  static constexpr std::string_view kTypeName = "WorkflowId";
  static constexpr std::string_view kDocumentation = "Strongly-typed identifier for a workflow definition";
};
struct StepIdTag {
  static constexpr std::string_view kTypeName = "StepId";
  static constexpr std::string_view kDocumentation = "Strongly-typed identifier for an AST step node";
};
struct EdgeIdTag {
  static constexpr std::string_view kTypeName = "EdgeId";
  static constexpr std::string_view kDocumentation = "Strongly-typed identifier for an AST edge";
};
struct ContentHashTag {
  static constexpr std::string_view kTypeName = "ContentHash";
  static constexpr std::string_view kDocumentation = "Strongly-typed SHA-256 canonical hash string";
};
struct VariableNameTag {
  static constexpr std::string_view kTypeName = "VariableName";
  static constexpr std::string_view kDocumentation = "Strongly-typed variable key name";
};
struct ParameterNameTag {
  static constexpr std::string_view kTypeName = "ParameterName";
  static constexpr std::string_view kDocumentation = "Strongly-typed workflow parameter name";
};

using WorkflowId = Identifier<WorkflowIdTag>;
using StepId = Identifier<StepIdTag>;
using EdgeId = Identifier<EdgeIdTag>;
using ContentHash = Identifier<ContentHashTag>;
using VariableName = Identifier<VariableNameTag>;
using ParameterName = Identifier<ParameterNameTag>;

// The debug form: `StepId("a b")`, the text in debug quoting.
std::string debug_identifier(std::string_view type_name, std::string_view text);

template <class Tag>
std::string debug_string(const Identifier<Tag>& id) {
  return debug_identifier(Tag::kTypeName, id.view());
}

}  // namespace brindlecrest::proto

template <class Tag>
struct std::hash<brindlecrest::proto::Identifier<Tag>> {
  std::size_t operator()(const brindlecrest::proto::Identifier<Tag>& id) const noexcept {
    return std::hash<std::string_view>{}(id.view());
  }
};

// Display form: exactly the text.
template <class Tag>
struct fmt::formatter<brindlecrest::proto::Identifier<Tag>> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const brindlecrest::proto::Identifier<Tag>& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(id.view(), ctx);
  }
};
