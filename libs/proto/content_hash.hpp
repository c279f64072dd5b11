#pragma once

#include <string>

#include "proto/json_value.hpp"

namespace brindlecrest::proto {

// Appends the canonical encoding of one free JSON value: a tag byte, then its content;
// object members sorted by key bytes, array elements in order.
void write_canonical(const JsonValue& value, std::string& out);

// "sha256:" followed by the lowercase hex digest of `bytes`.
std::string sha256_text(const std::string& bytes);

}  // namespace brindlecrest::proto
