#pragma once

// The plain address check of planned workflows: what a model's plan and the workflow review
// accept as a Navigate address.

#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::app::agent::plan {

// None when the address can be opened (or is a placeholder starting with "{{"); otherwise the
// first problem, English only.
std::optional<std::string> check_url(std::string_view url);

}  // namespace brindlecrest::app::agent::plan
