#pragma once

#include <string_view>

#include "proto/fingerprint_config.hpp"

namespace brindlecrest::browser::launch {

// The identity record of the model: one type from the database to the command line.
using FingerprintConfig = proto::FingerprintConfig;

// The store hands this marker in `timezone_id` for a stored identity it could not read.
inline constexpr std::string_view kUnreadableFingerprintMarker = proto::kUnreadableFingerprintMarker;

inline FingerprintConfig unreadable_fingerprint_placeholder() { return FingerprintConfig::unreadable(); }

}  // namespace brindlecrest::browser::launch
