#pragma once

// The named values of a workflow run that node settings name through "{{name}}" placeholders:
// the run's parameters, the profile's fields, the values the workflow produced and loop data.

#include <string>
#include <string_view>

#include "proto/json_value.hpp"

namespace brindlecrest::proto {

struct VariableScopes {
  JsonMap parameters;  // "parameters.", "parameter.", "param.", "global."
  JsonMap profile;     // "profile.", "flow."
  JsonMap variables;   // "variables.", "variable.", "var."
  JsonMap loop;        // "loop.", "loop_item.", "row."

  // The value a name stands for. The name is trimmed; a scope prefix looks in that scope only,
  // a bare name in loop, variables, profile and parameters in that order. Within a scope the
  // whole path is a key first, else its dotted segments walk into objects and arrays.
  const JsonValue* lookup(std::string_view name) const;
  static const JsonValue* lookup_in_scope(const JsonMap& scope, std::string_view path);

  // Each "{{name}}" replaced by the text form of its value (nothing for a name no scope holds);
  // a "{{" without a later "}}" is kept with the rest of the text. Inserted values are not
  // searched again.
  std::string interpolate(std::string_view text) const;

  void set_variable(std::string name, JsonValue value) { variables.insert_or_assign(std::move(name), std::move(value)); }
  void set_parameter(std::string name, JsonValue value) {
    parameters.insert_or_assign(std::move(name), std::move(value));
  }

  friend bool operator==(const VariableScopes&, const VariableScopes&) = default;
};

// A value as interpolation writes it: null nothing, texts unquoted, numbers and booleans as in
// JSON, arrays and objects as compact JSON.
std::string interpolation_text(const JsonValue& value);

}  // namespace brindlecrest::proto
