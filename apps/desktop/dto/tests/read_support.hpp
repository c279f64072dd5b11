#pragma once

// Reading a record as a command argument would, for the tables of cases.

#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::desktop::dto::testing {

// "" when `text` reads as T, else the reader's message.
template <class T>
std::string read_error(std::string_view text) {
  auto content = core::json::parse_content(text);
  if (!content) return "unparsable: " + content.error().display();
  auto r = core::json::from_read_order<T>(*content);
  return r ? std::string() : r.error().message;
}

template <class T>
T read_ok(std::string_view text) {
  return core::json::from_read_order<T>(core::json::parse_content(text).value()).value();
}

struct ReadCase {
  const char* text;
  const char* error;  // "" when it reads
};

}  // namespace brindlecrest::desktop::dto::testing
