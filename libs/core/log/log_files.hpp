#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::core::log {

struct LatestLogFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
  friend bool operator==(const LatestLogFile&, const LatestLogFile&) = default;
};

// The current application log in `logs_dir`: "app.log" itself when it exists, else the entry
// whose name begins with "app.log" modified last (a later-listed entry wins a tie). Nothing when
// the directory is missing or holds none; the error when it cannot be listed. Another file's
// current form ("errors.jsonl") is found the same way by its `prefix`.
Result<std::optional<LatestLogFile>, std::error_code> latest_log_file(const std::filesystem::path& logs_dir,
                                                                      std::string_view prefix = "app.log");

// The last `n` lines of the file, oldest first (every line when n is 0). Reads a 64 KiB window
// from the end and doubles it until it holds n lines or the whole file; a window's partial first
// line is dropped. CR before LF is removed; invalid UTF-8 becomes U+FFFD.
Result<std::vector<std::string>, std::error_code> read_last_lines(const std::filesystem::path& path, std::size_t n);

inline constexpr std::size_t kTailWindow = 65536;

}  // namespace brindlecrest::core::log
