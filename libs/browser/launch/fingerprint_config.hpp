#pragma once

#include <string_view>

#include "storage/fingerprint.hpp"

namespace brindlecrest::browser::launch {

// The identity record is the store's: one type from the database to the command line.
using FingerprintConfig = storage::FingerprintConfig;

// The store hands this marker in `timezone_id` for a stored identity it could not read.
inline constexpr std::string_view kUnreadableFingerprintMarker = storage::UNREADABLE_FINGERPRINT_MARKER;

inline FingerprintConfig unreadable_fingerprint_placeholder() { return FingerprintConfig::unreadable(); }

}  // namespace brindlecrest::browser::launch
