#pragma once

// The first worksheet of an .xlsx workbook as a table of texts: its first non-empty row gives
// the headers, every later row that holds anything gives one row of as many cells.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/dto/run_records.hpp"
#include "desktop/errors/xlsx_error.hpp"

namespace brindlecrest::desktop::services {

inline constexpr std::size_t kMaxXlsxBytes = 25u * 1024 * 1024;

// What reading a workbook may cost, whatever its archive claims: a small file that unpacks to
// gigabytes (a zip bomb) is refused once the parts read pass `max_unpacked_bytes`. Markup costs
// more once parsed than it takes as text (a node of some 64 bytes for a 4-byte `<a/>`), so the
// tags and attributes of the parts read are bounded too, before they are parsed; and a cell may
// name one long shared string again and again, so the table given back is bounded in cells (a
// row holds one per header) and in the bytes of its texts.
struct XlsxLimits {
  std::uint64_t max_unpacked_bytes = 256ull << 20;
  std::uint64_t max_entries = 10000;
  std::uint64_t max_xml_items = 2'000'000;
  std::uint64_t max_cells = 2'000'000;
  std::uint64_t max_text_bytes = 64ull << 20;
};

using errors::XlsxError;

// Fails with the cause the workbook does not read.
core::Result<dto::SpreadsheetTableDto, XlsxError> read_xlsx_table(std::span<const std::uint8_t> bytes,
                                                                    const XlsxLimits& limits = {});

// The workbook as the front end sends it: Base64 text. `InvalidInput` for text that is not
// Base64, for a workbook over 25 MB (judged on the decoded bytes) and for one that does not read.
core::Result<dto::SpreadsheetTableDto, XlsxError> parse_xlsx_table(std::string_view base64,
                                                                          const XlsxLimits& limits = {});

}  // namespace brindlecrest::desktop::services
