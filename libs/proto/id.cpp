#include "proto/id.hpp"

#include "proto/text.hpp"

namespace brindlecrest::proto {

std::string debug_identifier(std::string_view type_name, std::string_view text) {
  std::string out(type_name);
  out.push_back('(');
  out += debug_quote(text);
  out.push_back(')');
  return out;
}

}  // namespace brindlecrest::proto
