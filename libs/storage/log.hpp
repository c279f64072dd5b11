#pragma once

#include <string_view>

#include "core/log/log.hpp"

namespace brindlecrest::storage {

// The log targets of the store's events.
inline constexpr std::string_view kDbTarget = "brindlecrest_storage::db";
inline constexpr std::string_view kPoolTarget = "brindlecrest_storage::pool";
inline constexpr std::string_view kSecretsTarget = "brindlecrest_storage::secrets";
inline constexpr std::string_view kJournalTarget = "brindlecrest_storage::event_journal";
inline constexpr std::string_view kCasTarget = "brindlecrest_storage::cas";
inline constexpr std::string_view kSnapshotTarget = "brindlecrest_storage::snapshot";
inline constexpr std::string_view kSanitizerTarget = "brindlecrest_storage::sanitizer";

}  // namespace brindlecrest::storage
