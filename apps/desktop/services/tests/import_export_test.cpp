#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/services/profiles/profile_csv.hpp"
#include "desktop/services/profiles/profile_import.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "desktop/services/profiles/xlsx_table.hpp"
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
    ASSERT_TRUE(table) << table.error().display();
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
    EXPECT_EQ(ipc::from_refusal(r.error()), dto::AppErrorDto::invalid_input(c.message));
  }
  const auto packed = testing::write_zip(dir.path(), {{"_rels/.rels", big}});
  EXPECT_LT(packed.size(), 64u * 1024);
}

// A workbook of the least its reader needs: the workbook, its one sheet and, when given, the
// shared strings, each part written as the test gives it.
std::vector<std::uint8_t> bare_workbook(const std::filesystem::path& dir, const std::string& sheet_data,
                                        const std::string& shared_strings = {}) {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml",
       R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
  };
  if (!shared_strings.empty()) parts.emplace_back("xl/sharedStrings.xml", "<sst>" + shared_strings + "</sst>");
  return testing::write_zip(dir, parts);
}

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(XlsxTable, RunsNestedAnyDepthAreReadWithoutRecursion) {
  brindlecrest::testing::TempDir dir;
  constexpr std::size_t kDepth = 100000;  // a 2.5 KB file once packed
  const std::string nested = repeated("<r>", kDepth) + "<t>deep</t>" + repeated("</r>", kDepth);
  const std::string header = R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is>)" + nested +
                             R"(</is></c></row>)";
  const std::string data = R"(<row><c r="A2" t="inlineStr"><is><t>a</t><rPh><t>phonetic</t></rPh><r><t>b</t></r>)"
                           R"(<r><r><t>c</t></r><t>d</t></r></is></c></row>)";
  const auto bytes = bare_workbook(dir.path(), header + data, "<si>" + nested + "</si>");
  EXPECT_LT(bytes.size(), 8u * 1024);
  auto table = parse_xlsx_table(b64(bytes));
  ASSERT_TRUE(table) << table.error().display();
  EXPECT_EQ(table->headers, (std::vector<std::string>{"deep", "deep"}));
  ASSERT_EQ(table->rows.size(), 1u);
  EXPECT_EQ(table->rows[0], (std::vector<std::string>{"abcd", ""}));
}

TEST(XlsxTable, WhatAWorkbookExpandsToIsBounded) {
  brindlecrest::testing::TempDir dir;
  const std::string prefix = "not a readable .xlsx file: ";
  const std::string header = R"(<row><c r="A1" t="inlineStr"><is><t>name</t></is></c></row>)";
  const struct {
    const char* what;
    std::vector<std::uint8_t> workbook;
    std::string message;
  } kCases[] = {
      // 5 million shared strings in some 200 KB: parsed, they took 1.5 GB.
      {"five million shared strings",
       bare_workbook(dir.path(), header, repeated("<si><t>a</t></si>", 5'000'000)),
       prefix + "its XML parts hold more than 2000000 elements and attributes"},
      {"attributes by the million",
       bare_workbook(dir.path(), R"(<row><c r="A1" t="inlineStr" )" + repeated(R"(a="")", 2'100'000) +
                                     R"(><is><t>x</t></is></c></row>)"),
       prefix + "its XML parts hold more than 2000000 elements and attributes"},
      // One shared string of 1 MiB named by 70 cells.
      {"a long shared string named again and again",
       bare_workbook(dir.path(), header + repeated(R"(<row><c r="A2" t="s"><v>0</v></c></row>)", 70),
                     "<si><t>" + std::string(1u << 20, 'x') + "</t></si>"),
       prefix + "the text of the first worksheet is longer than 64 MiB"},
      // The last column as a header makes every later row 18,278 cells wide.
      {"a header in the sheet's last column",
       bare_workbook(dir.path(), R"(<row><c r="ZZZ1" t="inlineStr"><is><t>far</t></is></c></row>)" +
                                     repeated(R"(<row><c r="A2" t="inlineStr"><is><t>x</t></is></c></row>)", 120)),
       prefix + "the first worksheet holds more than 2000000 cells"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(c.workbook.size(), 2u << 20);
    auto r = parse_xlsx_table(b64(c.workbook));
    ASSERT_FALSE(r);
    EXPECT_EQ(ipc::from_refusal(r.error()), dto::AppErrorDto::invalid_input(c.message));
  }
}

TEST(ImportedTexts, EachRefusalHasItsKindAndMessage) {
  using K = ImportError::Kind;
  struct Case {
    std::string_view proxy;
    K kind;
    std::string_view message;
  };
  const Case proxies[] = {
      {"  ", K::ProxyTextEmpty, "the proxy text is empty"},
      {"ftp://h:1", K::ProxyScheme, "the proxy scheme 'ftp' is not supported (use http, https or socks5)"},
      {"h", K::ProxyNoPort, "the proxy has no port"},
      {"h:80a", K::ProxyPortNotNumber, "the proxy port is not a number"},
      {"h:70000", K::ProxyPortRange, "the proxy port must be between 1 and 65535"},
      {"[::1:80", K::Ipv6NoBracket, "the IPv6 host has no closing bracket"},
      {"b\x01d:80", K::ProxyHost, "Invalid proxy host 'b\x01d'"},
  };
  for (const auto& c : proxies) {
    SCOPED_TRACE(std::string(c.proxy));
    const auto r = parse_proxy_text(c.proxy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().display(), c.message);
  }
  struct CookieCase {
    std::string_view json;
    std::string_view message;
  };
  const CookieCase cookies[] = {
      {"{", ""},
      {R"({"cookies":1})", "the cookie JSON must be a list of cookies"},
      {R"([1])", "cookie 1 is not an object"},
      {R"([{"name":"a","value":"b","domain":"d"},{"value":"b","domain":"d"}])", "cookie 2 has no name"},
      {R"([{"name":"a","domain":"d"}])", "cookie 1 has no text value"},
      {R"([{"name":"a","value":"b","domain":" "}])", "cookie 1 has no domain"},
  };
  for (const auto& c : cookies) {
    SCOPED_TRACE(std::string(c.json));
    const auto r = parse_cookie_json(c.json);
    ASSERT_FALSE(r);
    if (c.message.empty()) EXPECT_TRUE(r.error().display().starts_with("the cookie JSON is not readable: "));
    else EXPECT_EQ(r.error().display(), c.message);
  }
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
  ASSERT_TRUE(csv) << csv.error().display();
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
  EXPECT_EQ(ipc::from_store_service_error(missing.error()).code(), "NotFound");
}

}  // namespace
}  // namespace brindlecrest::desktop::services
