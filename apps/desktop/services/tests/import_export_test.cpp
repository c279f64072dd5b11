#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "desktop/services/profile_csv.hpp"
#include "desktop/services/profile_service.hpp"
#include "desktop/services/xlsx_table.hpp"
#include "services_support.hpp"

namespace brindlecrest::desktop::services {
namespace {

using testing::DataFolder;

// RFC 4180 text back into rows (quoted cells, doubled quotes, CRLF).
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
      else if (c == '"') quoted = false;
      else cell += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::exchange(cell, {}));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::exchange(cell, {}));
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return core::base64_encode(bytes); }

TEST(XlsxTable, ReadsTheFirstSheetWithSharedAndInlineStrings) {
  brindlecrest::testing::TempDir dir;
  const std::vector<std::vector<std::string>> rows = {
      {"name", "group_name", "", "proxy_str"},
      {"Alpha", "g1", "", "1.2.3.4:80"},
      {},
      {"Beta, \"quoted\"", "", "", "", "beyond the headers"},
      {"Ünïcode ✓", "g2"},
  };
  for (bool inline_strings : {false, true}) {
    SCOPED_TRACE(inline_strings ? "inline strings" : "shared strings");
    auto table = parse_xlsx_table(b64(testing::write_workbook(dir.path(), rows, inline_strings)));
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->headers, (std::vector<std::string>{"name", "group_name", "Column C", "proxy_str"}));
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_EQ(table->rows[0], (std::vector<std::string>{"Alpha", "g1", "", "1.2.3.4:80"}));
    EXPECT_EQ(table->rows[1], (std::vector<std::string>{"Beta, \"quoted\"", "", "", ""}));
    EXPECT_EQ(table->rows[2], (std::vector<std::string>{"Ünïcode ✓", "g2", "", ""}));
  }
}

TEST(XlsxTable, RefusesWhatIsNotAWorkbookAndWhatUnpacksTooFar) {
  brindlecrest::testing::TempDir dir;
  const std::string prefix = "not a readable .xlsx file: ";
  const std::string big(4u << 20, 'a');  // 4 MiB of one letter: a few KiB packed
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) many.emplace_back("part" + std::to_string(i), "x");
  const XlsxLimits small{.max_unpacked_bytes = 1u << 20, .max_entries = 10};

  const struct {
    const char* what;
    std::string text;
    std::string message;
  } kCases[] = {
      {"plain text", b64({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
       prefix + "the file is not a zip archive"},
      {"a zip without a workbook", b64(testing::write_zip(dir.path(), {{"readme.txt", "hi"}})),
       prefix + "it has no workbook"},
      {"a zip bomb", b64(testing::write_zip(dir.path(), {{"_rels/.rels", big}})),
       prefix + "its contents unpack to more than 1 MiB"},
      {"too many entries", b64(testing::write_zip(dir.path(), many)),
       prefix + "the archive holds more than 10 entries"},
      {"not Base64",
       "UEsDBA*=", prefix + "the file content is not Base64 text (Invalid Base64 character '*' at position 6)"},
      {"over 25 MB", std::string((kMaxXlsxBytes / 3 + 1) * 4, 'A'), "The .xlsx file is larger than 25 MB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto r = parse_xlsx_table(c.text, small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), dto::AppErrorDto::invalid_input(c.message));
  }
  const auto packed = testing::write_zip(dir.path(), {{"_rels/.rels", big}});
  EXPECT_LT(packed.size(), 64u * 1024);
}

TEST(ProfilesCsv, QuotesPerRfc4180AndDefusesFormulas) {
  const struct {
    std::string_view in, out;
  } kCases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2", "\"'-2\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(csv_cell(c.in), c.out) << c.in;
}

TEST(ProfilesCsv, ExportHasNoPasswordsAndRoundTripsThroughImport) {
  DataFolder data;
  ProfileService service({.db = data.db, .paths = data.paths});
  auto imported = service.import_rows({
      {.name = "=cmd|' /C calc'!A0",
       .group_name = "team, west",
       .proxy_str = "http://bob:hunter2@proxy.example:3128",
       .tags = "x;y"},
      {.name = "Plain",
       .proxy_str = "socks5://10.1.1.1:1080",
       .os_platform = "macOS",
       .notes = "warm-up, then post",
       .start_url = "https://shop.example/start"},
      {.name = "Odd user", .proxy_str = "http://me%40corp%3Ax:pw@10.2.2.2:3128"},
  });
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->total_imported, 3u);

  auto csv = service.export_csv(std::nullopt);
  ASSERT_TRUE(csv) << csv.error().message();
  EXPECT_EQ(csv->find("hunter2"), std::string::npos);
  const auto rows = read_csv(*csv);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "name", "group_name", "proxy", "os_platform", "user_agent", "tags",
                                               "notes", "status", "start_url"}));
  for (const auto& row : rows) ASSERT_EQ(row.size(), 10u);

  // The exported rows come back in through the importer as the same profiles.
  DataFolder other;
  ProfileService target({.db = other.db, .paths = other.paths});
  std::vector<dto::ImportProfileDto> again;
  for (std::size_t i = 1; i < rows.size(); ++i)
    again.push_back({.name = rows[i][1],
                     .group_name = rows[i][2],
                     .proxy_str = rows[i][3],
                     .user_agent = rows[i][5],
                     .tags = rows[i][6],
                     .os_platform = rows[i][4],
                     .notes = rows[i][7],
                     .start_url = rows[i][9]});
  auto back = target.import_rows(again);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->total_imported, 3u) << (back->error_messages.empty() ? "" : back->error_messages[0]);
  auto odd = target.list({.search = "calc"});
  ASSERT_EQ(odd->items.size(), 1u);
  const auto& p = odd->items[0];
  EXPECT_EQ(p.name, "=cmd|' /C calc'!A0");
  EXPECT_EQ(p.group_name, "team, west");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(p.proxy->host, "proxy.example");
  EXPECT_EQ(p.proxy->username, "bob");
  EXPECT_FALSE(p.proxy->has_password);
  EXPECT_EQ(target.list({.search = "Odd user"})->items.at(0).proxy->username, "me@corp:x");
  auto original = service.list({.search = "calc"})->items.at(0);
  EXPECT_EQ(p.user_agent, original.user_agent);
  // The system, the notes and the start address come back too.
  const auto plain_back = target.list({.search = "Plain"})->items.at(0);
  EXPECT_TRUE(plain_back.os_platform && plain_back.os_platform->starts_with("Mac")) << plain_back.os_platform.value_or("none");
  EXPECT_EQ(plain_back.notes, "warm-up, then post");
  EXPECT_EQ(plain_back.start_url, "https://shop.example/start");

  // Only the asked-for profiles, in the asked order; an unknown one is named.
  const auto plain = service.list({.search = "Plain"})->items.at(0).id;
  EXPECT_EQ(read_csv(*service.export_csv(std::vector<std::string>{plain})).size(), 2u);
  auto missing = service.export_csv(std::vector<std::string>{plain, "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "NotFound");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
