/*
 * Decides where a run goes next and with which values, working on values and variable scopes
 * alone. Operands are resolved to JSON values, compared, and the answer steers a condition or a
 * while loop. Loop passes are counted in a map the caller owns and hands in again at every visit.
 * Parameter resolution edits the supplied map in place and should come before operands are read,
 * since it puts the defaults there.
 */
#include "browser/workflow/conditions.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace brindlecrest::browser::workflow {

using proto::ComparisonOperator;
using proto::JsonValue;

namespace {

// Path keys become one dotted name, so the keys user and name are looked up as "user.name". An
// empty path gives an empty name.
std::string joined(const proto::VariablePath& path) {
  std::string name;
  for (std::size_t i = 0; i < path.keys.size(); ++i) {
    if (i != 0) name += '.';
    name += path.keys[i];
  }
  return name;
}

// Expects a number: whatever is neither U64 nor I64 is read as F64. Integers beyond 2^53 may be
// rounded, so two neighbouring large values can order as equal.
double as_float(const JsonValue& v) {
  if (v.is_u64()) return static_cast<double>(v.u64_value());
  if (v.is_i64()) return static_cast<double>(v.i64_value());
  return v.f64_value();
}

// Equal as JSON values, numbers only within one representation.
bool same_value(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case core::json::Kind::Null:
      return true;
    case core::json::Kind::Bool:
      return a.bool_value() == b.bool_value();
    case core::json::Kind::U64:
      return a.u64_value() == b.u64_value();
    case core::json::Kind::I64:
      return a.i64_value() == b.i64_value();
    case core::json::Kind::F64:
      return a.f64_value() == b.f64_value();
    case core::json::Kind::String:
      return a.string() == b.string();
    case core::json::Kind::Array: {
      const auto& x = a.array_items();
      const auto& y = b.array_items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_value(x[i], y[i])) return false;
      }
      return true;
    }
    // Equal sizes plus a match for each key of one side make the objects equal, whatever the order
    // of their members.
    case core::json::Kind::Object: {
      const auto& x = a.object_members();
      const auto& y = b.object_members();
      if (x.size() != y.size()) return false;
      for (const auto& member : x) {
        const JsonValue* other = y.find(member.key);
        if (other == nullptr || !same_value(member.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// Null and blank texts count as no value, for supplied values and defaults alike.
bool usable(const JsonValue& v) { return !v.is_null() && !(v.is_string() && core::is_blank(v.string())); }

void set_index(proto::VariableScopes& scopes, std::uint64_t i) { scopes.set_variable("loop_index", JsonValue::u64(i)); }

}  // namespace

// Returns a value of its own, not a pointer into the scopes, so later variable writes don't alter
// it. An unknown variable gives null, which makes Exists false and Eq against a null literal true.
JsonValue resolve_operand(const proto::Operand& operand, const proto::VariableScopes& scopes) {
  if (const auto* literal = std::get_if<proto::Operand::Literal>(&operand.value)) return literal->value;
  const auto& variable = std::get<proto::Operand::Variable>(operand.value);
  const JsonValue* found = scopes.lookup(joined(variable.path));
  return found != nullptr ? *found : JsonValue();
}

bool compare_values(const JsonValue& left, ComparisonOperator op, const JsonValue& right) {
  switch (op) {
    case ComparisonOperator::Eq:
      return same_value(left, right);
    case ComparisonOperator::NotEq:
      return !same_value(left, right);
    case ComparisonOperator::Gt:
    case ComparisonOperator::Gte:
    case ComparisonOperator::Lt:
    case ComparisonOperator::Lte: {
      // A non-number on either side makes all four orderings false, so a false Lt does not imply
      // Gte. With U64 5 and F64 5.0, Gte and Lte are both true while Eq is false, because
      // same_value compares kinds first.
      if (!left.is_number() || !right.is_number()) return false;
      const double l = as_float(left);
      const double r = as_float(right);
      if (op == ComparisonOperator::Gt) return l > r;
      if (op == ComparisonOperator::Gte) return l >= r;
      if (op == ComparisonOperator::Lt) return l < r;
      return l <= r;
    }
    case ComparisonOperator::Contains:
      // An empty right text is found at position 0, so it is contained in every text.
      return left.is_string() && right.is_string() && left.string().find(right.string()) != std::string::npos;
    case ComparisonOperator::Exists:
      return !left.is_null();
  }
  return false;
}

bool evaluate_condition(const proto::ConditionConfig& condition, const proto::VariableScopes& scopes) {
  const JsonValue left = resolve_operand(condition.left, scopes);
  const JsonValue right = resolve_operand(condition.right, scopes);
  return compare_values(left, condition.op, right);
}

// Called at each visit of the loop node; the counter holds the passes already begun. With
// max_iterations 3, visits see i = 0, 1 and 2 and enter the body with loop_index 0, 1 and 2; the
// fourth sees 3 and leaves. The loop variables keep their last values after the exit.
std::optional<proto::StepId> loop_step(const proto::CompiledNode& node, const proto::LoopKind& kind,
                                       proto::VariableScopes& scopes, LoopCounters& counters) {
  const auto it = counters.find(node.id);
  const std::uint64_t i = it == counters.end() ? 0 : it->second;
  // Dropping the counter lets an inner loop start again from 0 when an outer loop comes back to
  // it.
  const auto leave = [&]() -> std::optional<proto::StepId> {
    counters.erase(node.id);
    return node.loop_exit;
  };
  const auto enter = [&]() -> std::optional<proto::StepId> {
    counters[node.id] = i + 1;
    set_index(scopes, i);
    return node.loop_body;
  };
  if (const auto* count = std::get_if<proto::LoopKind::Count>(&kind.value)) {
    if (i >= count->max_iterations) return leave();
    scopes.set_variable("loop_iteration", JsonValue::u64(i + 1));
    return enter();
  }
  if (const auto* loop = std::get_if<proto::LoopKind::WhileCondition>(&kind.value)) {
    // The limit is tested first, so the condition is not evaluated once it is reached. The
    // condition runs before loop_index is written for this pass, and so still sees the previous
    // value.
    if (i >= loop->max_iterations || !evaluate_condition(loop->condition, scopes)) return leave();
    return enter();
  }
  const auto& each = std::get<proto::LoopKind::ForEach>(kind.value);
  // The collection is looked up anew on every pass, so a body that changes it changes the
  // remaining passes. A missing variable or a non-array ends the loop without an error.
  const JsonValue* collection = scopes.lookup(joined(each.collection));
  if (collection == nullptr || !collection->is_array() || i >= collection->array_items().size()) return leave();
  // The item is copied out before the scopes are written, so no reference into the collection is
  // in use during the write.
  JsonValue item = collection->array_items()[static_cast<std::size_t>(i)];
  scopes.set_variable(each.item_variable.text(), std::move(item));
  return enter();
}

std::string MissingParameterError::display() const {
  return fmt::format("Missing required workflow parameter '{}' ({})", label, name);
}

core::Result<void, MissingParameterError> resolve_parameters(proto::JsonMap& supplied,
                                                             const std::vector<proto::WorkflowParameter>& declared) {
  // Parameters are handled in declared order and the first missing one stops the work, leaving
  // earlier defaults already written to the map. False and 0 count as usable values. A supplied "
  // " with the default "x" becomes "x"; a default that is itself blank counts as none.
  for (const auto& parameter : declared) {
    const auto it = supplied.find(parameter.name.text());
    if (it != supplied.end() && usable(it->second)) continue;
    if (parameter.default_value && usable(*parameter.default_value)) {
      supplied.insert_or_assign(parameter.name.text(), *parameter.default_value);
    } else if (parameter.required) {
      return core::Err(MissingParameterError{parameter.name.text(), parameter.label});
    } else if (it != supplied.end()) {
      supplied.erase(it);
    }
  }
  return {};
}

}  // namespace brindlecrest::browser::workflow
