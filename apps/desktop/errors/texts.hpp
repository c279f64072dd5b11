#pragma once

// The fixed sentences the desktop's refusals say, each written once. They are the system's own
// words, shown to people and kept byte for byte; programs decide on the error's kind, never on
// these.

#include <string_view>

namespace brindlecrest::desktop::errors {

// Before a background job's failure, when the job never gave back its answer.
inline constexpr std::string_view kTaskJoinError = "Task join error: ";

// Before the name check's message, for an identifier that cannot become a file or folder name.
inline constexpr std::string_view kSandboxViolation = "Artifact sandbox violation: ";

// Any work refused while the application stops.
inline constexpr std::string_view kShuttingDown = "Application is shutting down";

// A profile's launch cancelled by a stop or by the application stopping.
inline constexpr std::string_view kLaunchCancelledText = "Application shutting down or user cancelled launch";

// After "Profile '" and the profile's id: a macro is already playing on it.
inline constexpr std::string_view kAlreadyExecutingMacro = "' is already executing a macro";

// The input synchronizer.
inline constexpr std::string_view kSyncNotActive = "Synchronizer session not active";
inline constexpr std::string_view kSyncAlreadyActive = "Synchronizer session is already active";
inline constexpr std::string_view kMasterIsSlave = "The master profile cannot also be a slave";

// The agent's workflow draft.
inline constexpr std::string_view kDraftRequestEmpty = "Describe the workflow you want first.";

}  // namespace brindlecrest::desktop::errors
