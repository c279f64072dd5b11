#pragma once

// Developer-facing renderings of targets for logs and diagnostic texts (a wait condition that
// holds a target shows it this way): the record's name, then each field and its value in
// declaration order. Nothing reads them back.

#include "proto/target.hpp"

#include <string>

namespace brindlecrest::proto::codec {

std::string debug_string(SelectorType type);
std::string debug_string(const SelectorCandidate& candidate);
std::string debug_string(const TargetDefinition& target);

}  // namespace brindlecrest::proto::codec
