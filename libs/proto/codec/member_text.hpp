#pragma once

// One "key":value member written into an object under construction by its caller.

#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace brindlecrest::proto::codec {

template <class T>
void append_member(std::string& out, std::string_view key, const T& value, bool first) {
  if (!first) out += ',';
  core::json::append_string(out, key);
  out += ':';
  core::json::append_text(out, value);
}

}  // namespace brindlecrest::proto::codec
