#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/json/value.hpp"

namespace brindlecrest::proto {

// Free JSON values inside records (variables, parameter defaults, literal operands, call
// inputs, older node data) are the house JSON value.
using JsonValue = core::json::Value;

// A record's map from text to free values; iterates in ascending byte order of its keys.
using JsonMap = std::map<std::string, JsonValue, std::less<>>;

}  // namespace brindlecrest::proto
