#pragma once

#include <string>
#include <string_view>

namespace brindlecrest::mcp {

// The notice and the marked block of untrusted content, with a new nonce for each answer.
std::string fence(std::string_view source, std::string_view content);

}  // namespace brindlecrest::mcp
