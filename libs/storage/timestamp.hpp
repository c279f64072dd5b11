#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::storage {

// A UTC instant wide enough for the years -9999 to 9999, which the lease arithmetic saturates at.
struct Instant {
  std::int64_t seconds = 0;  // since the Unix epoch
  std::uint32_t nanos = 0;   // 0 to 999,999,999

  static Instant from_system(std::chrono::system_clock::time_point tp);
  // The earliest instant the store's time text can name (early in the year -9999).
  static Instant earliest();
  // The latest: 9999-12-30T22:00:00.999999999 UTC.
  static Instant latest();

  // This instant plus `secs` seconds, saturating at latest().
  Instant plus_seconds_saturating(std::uint64_t secs) const;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// The store's timestamp text: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero, then "+00:00". Such texts order by time when compared as text.
std::string format_timestamp(Instant t);

// Reads an RFC 3339 timestamp (any offset); none when the text is not one.
std::optional<Instant> parse_timestamp(std::string_view text);

// Where the store reads the time; tests inject their own.
using Clock = std::function<Instant()>;
Clock system_clock();

}  // namespace brindlecrest::storage
