#pragma once

// The first worksheet of an .xlsx workbook as a table of texts: its first non-empty row gives
// the headers, every later row that holds anything gives one row of as many cells.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/run_records.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::size_t kMaxXlsxBytes = 25u * 1024 * 1024;

// What reading a workbook may cost, whatever its archive claims: a small file that unpacks to
// gigabytes (a zip bomb) is refused once the parts read pass `max_unpacked_bytes`.
struct XlsxLimits {
  std::uint64_t max_unpacked_bytes = 256ull << 20;
  std::uint64_t max_entries = 10000;
};

// Fails with "not a readable .xlsx file: " and the cause.
core::Result<dto::SpreadsheetTableDto, std::string> read_xlsx_table(std::span<const std::uint8_t> bytes,
                                                                    const XlsxLimits& limits = {});

// The workbook as the front end sends it: Base64 text. `InvalidInput` for text that is not
// Base64, for a workbook over 25 MB (judged on the decoded bytes) and for one that does not read.
core::Result<dto::SpreadsheetTableDto, dto::AppErrorDto> parse_xlsx_table(std::string_view base64,
                                                                          const XlsxLimits& limits = {});

}  // namespace brindlecrest::desktop::services
