#pragma once

// The script an Evaluate node sends. Run variables come from imports, profiles and pages, so
// they never become code: each placeholder turns into a reference to an argument array whose
// elements are the values written as JSON.

#include <string>
#include <string_view>

#include "proto/variable_scopes.hpp"

namespace brindlecrest::browser::workflow {

// `expression` unchanged when it holds no placeholder. Otherwise a block that declares the
// arguments and then runs the expression, so its completion value is the script's value. A
// placeholder in code stands for the variable's JSON value (null when absent); inside a quoted
// or template string it stands for the value's text, joined to the string around it.
std::string guarded_expression(std::string_view expression, const proto::VariableScopes& scopes);

}  // namespace brindlecrest::browser::workflow
