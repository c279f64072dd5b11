#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::proto {
namespace {

// Reads keys of the older node's data object; a missing key or one of another JSON type
// is absent, and non-object data has no keys at all.
class LegacyData {
 public:
  explicit LegacyData(const JsonValue* data) : data_(data) {}

  const JsonValue* get(std::string_view key) const { return data_ ? data_->find(key) : nullptr; }

  std::optional<std::string> text(std::string_view key) const {
    const JsonValue* v = get(key);
    if (!v || !v->if_string()) return std::nullopt;
    return *v->if_string();
  }

  std::string text_or(std::string_view key, std::string_view fallback) const {
    auto t = text(key);
    return t ? *t : std::string(fallback);
  }

  // Only an integer written without fraction or exponent within 0..2^64-1.
  std::optional<std::uint64_t> non_negative_integer(std::string_view key) const {
    const JsonValue* v = get(key);
    if (!v || !v->is_integer()) return std::nullopt;
    return v->as_u64();
  }

  std::optional<double> number(std::string_view key) const {
    const JsonValue* v = get(key);
    if (!v) return std::nullopt;
    return v->as_f64();
  }

  std::optional<bool> boolean(std::string_view key) const {
    const JsonValue* v = get(key);
    if (!v) return std::nullopt;
    return v->as_bool();
  }

 private:
  const JsonValue* data_;
};

std::optional<SelectorConfig> read_selector(const LegacyData& data) {
  const JsonValue* sel = data.get("selector");
  if (!sel) return std::nullopt;
  if (const std::string* s = sel->if_string()) return SelectorConfig{*s, std::nullopt, std::nullopt};
  if (!sel->is_object()) return std::nullopt;
  LegacyData inner(sel);
  return SelectorConfig{inner.text_or("primary", ""), inner.text("fallback_xpath"), inner.text("semantic_anchor")};
}

Operand operand_from_text(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "{{") {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == '{' || text[b] == '}')) ++b;
    while (e > b && (text[e - 1] == '{' || text[e - 1] == '}')) --e;
    std::string_view name = core::trim_white_space(text.substr(b, e - b));
    return Operand::variable(VariablePath{{std::string(name)}});
  }
  return Operand::literal(JsonValue(std::string(text)));
}

ComparisonOperator operator_from_text(std::string_view op) {
  struct Entry {
    std::string_view text;
    ComparisonOperator op;
  };
  static constexpr Entry kTable[] = {
      {"==", ComparisonOperator::Eq},
      {"eq", ComparisonOperator::Eq},
      {"!=", ComparisonOperator::NotEq},
      {"neq", ComparisonOperator::NotEq},
      {">", ComparisonOperator::Gt},
      {"gt", ComparisonOperator::Gt},
      {">=", ComparisonOperator::Gte},
      {"gte", ComparisonOperator::Gte},
      {"<", ComparisonOperator::Lt},
      {"lt", ComparisonOperator::Lt},
      {"<=", ComparisonOperator::Lte},
      {"lte", ComparisonOperator::Lte},
      {"contains", ComparisonOperator::Contains},
      {"exists", ComparisonOperator::Exists},
  };
  for (const Entry& e : kTable) {
    if (e.text == op) return e.op;
  }
  return ComparisonOperator::Eq;
}

std::optional<NodeType> type_from_text(std::string_view lowered) {
  struct Entry {
    std::string_view text;
    NodeType type;
  };
  static constexpr Entry kTable[] = {
      {"start", NodeType::Start},
      {"input", NodeType::Start},
      {"navigate", NodeType::Navigate},
      {"goto_url", NodeType::Navigate},
      {"gotourl", NodeType::Navigate},
      {"click", NodeType::Click},
      {"click_at", NodeType::Click},
      {"clickat", NodeType::Click},
      {"type", NodeType::TypeText},
      {"typetext", NodeType::TypeText},
      {"type_text", NodeType::TypeText},
      {"wait", NodeType::Wait},
      {"condition", NodeType::Condition},
      {"loop", NodeType::Loop},
      {"screenshot", NodeType::Screenshot},
      {"evaluate", NodeType::Evaluate},
      {"reload", NodeType::Reload},
      {"hover", NodeType::Hover},
      {"scroll", NodeType::Scroll},
      {"workflow_call", NodeType::WorkflowCall},
      {"workflowcall", NodeType::WorkflowCall},
  };
  for (const Entry& e : kTable) {
    if (e.text == lowered) return e.type;
  }
  return std::nullopt;
}

}  // namespace

core::Result<NodeKind, core::json::JsonError> NodeKind::from_legacy(std::string_view type_text,
                                                                    const JsonValue* data_value) {
  std::string lowered = core::ascii_lower(type_text);
  auto type = type_from_text(lowered);
  if (!type) return core::Err("Unknown node type '" + lowered + "' and missing 'kind' field");
  LegacyData data(data_value);

  switch (*type) {
    case NodeType::Start: return NodeKind{Start{}};
    case NodeType::Reload: return NodeKind{Reload{}};
    case NodeType::Navigate: return NodeKind{Navigate{data.text_or("url", ""), data.text("wait_until")}};
    case NodeType::Click: {
      Click c;
      c.selector = read_selector(data).value_or(SelectorConfig{});
      c.click_type =
          core::ascii_lower(data.text_or("click_type", "single")) == "double" ? ClickType::Double : ClickType::Single;
      std::string button = core::ascii_lower(data.text_or("mouse_button", "left"));
      c.mouse_button = button == "middle"  ? MouseButton::Middle
                       : button == "right" ? MouseButton::Right
                                           : MouseButton::Left;
      c.wait_before_ms = data.non_negative_integer("wait_before_ms");
      c.wait_after_ms = data.non_negative_integer("wait_after_ms");
      return NodeKind{std::move(c)};
    }
    case NodeType::TypeText:
      return NodeKind{TypeText{data.text_or("text", ""), read_selector(data), data.non_negative_integer("delay_ms"),
                               data.boolean("clear_before_typing")}};
    case NodeType::Wait: {
      std::string mode = core::ascii_lower(data.text_or("mode", "fixed"));
      std::uint64_t timeout = data.non_negative_integer("timeout_ms").value_or(5000);
      if (mode == "networkidle" || mode == "network_idle") {
        return NodeKind{Wait{WaitKind{WaitKind::NetworkIdle{timeout}}}};
      }
      if (mode == "domstable" || mode == "dom_stable") {
        return NodeKind{Wait{WaitKind{WaitKind::DomStable{timeout}}}};
      }
      std::uint64_t ms =
          data.non_negative_integer("duration_ms").value_or(data.non_negative_integer("wait_ms").value_or(1000));
      return NodeKind{Wait{WaitKind{WaitKind::Duration{ms}}}};
    }
    case NodeType::Condition: {
      ConditionConfig cond;
      if (auto left = data.text("left_operand")) {
        cond.left = operand_from_text(*left);
      } else if (auto ct = data.text("condition_type")) {
        cond.left = operand_from_text(*ct);
      } else {
        cond.left = Operand::literal(JsonValue(std::string()));
      }
      cond.op = operator_from_text(data.text_or("operator", "=="));
      const JsonValue* right = data.get("right_operand");
      if (right && right->is_string()) {
        cond.right = operand_from_text(right->string());
      } else {
        cond.right = Operand::literal(right ? *right : JsonValue());
      }
      return NodeKind{Condition{std::move(cond)}};
    }
    case NodeType::Loop: {
      std::string loop_type = core::ascii_lower(data.text_or("loop_type", "count"));
      if (loop_type == "foreach" || loop_type == "for_each") {
        return NodeKind{Loop{LoopKind{LoopKind::ForEach{VariablePath{{data.text_or("collection", "items")}},
                                                        VariableName(data.text_or("item_variable", "item"))}}}};
      }
      return NodeKind{Loop{LoopKind{LoopKind::Count{data.non_negative_integer("max_iterations").value_or(5)}}}};
    }
    case NodeType::Screenshot: {
      Screenshot s;
      // The studio keeps the mode under "screenshot_mode": a node with its fields and no kind
      // runs as the studio shows it.
      auto mode = data.text("mode");
      if (!mode) mode = data.text("screenshot_mode");
      s.mode = mode == "Viewport" ? ScreenshotMode::Viewport
               : mode == "Clip"   ? ScreenshotMode::Clip
                                  : ScreenshotMode::FullPage;
      auto format = data.text("format");
      s.format = format == "Jpeg" ? ImageFormat::Jpeg : format == "Webp" ? ImageFormat::Webp : ImageFormat::Png;
      return NodeKind{std::move(s)};
    }
    case NodeType::Evaluate: {
      Evaluate e{data.text_or("expression", ""), std::nullopt};
      if (auto rv = data.text("return_variable")) e.return_variable = VariablePath{{*rv}};
      return NodeKind{std::move(e)};
    }
    case NodeType::Hover: return NodeKind{Hover{read_selector(data).value_or(SelectorConfig{})}};
    case NodeType::Scroll: return NodeKind{Scroll{data.number("relative_x"), data.number("relative_y")}};
    case NodeType::WorkflowCall:
      return NodeKind{WorkflowCall{WorkflowRef{WorkflowId(data.text_or("workflow_id", "")), std::nullopt}, {}}};
  }
  return core::Err("Unknown node type '" + lowered + "' and missing 'kind' field");
}

}  // namespace brindlecrest::proto
