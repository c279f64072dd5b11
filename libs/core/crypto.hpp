#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecrest::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 of `data`. The digest cannot fail short of the process running out of memory,
// which aborts.
Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);

// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

// Fills `out` from the system's cryptographically secure generator; false when it has none
// to give (the bytes are then unspecified).
[[nodiscard]] bool secure_random(std::span<std::uint8_t> out);

// Like secure_random, for callers that cannot go on without randomness: aborts instead.
void secure_random_or_abort(std::span<std::uint8_t> out);

// A random version-4 UUID, hyphenated lower-case hex ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string random_uuid_v4();

}  // namespace brindlecrest::core
