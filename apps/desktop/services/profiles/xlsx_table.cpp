#include "desktop/services/profiles/xlsx_table.hpp"

#include <zip.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/text.hpp"

namespace brindlecrest::desktop::services {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

XlsxError unreadable(std::string_view cause) { return XlsxError{XlsxError::Kind::Unreadable, std::string(cause)}; }

// The archive and what reading its parts has cost so far.
class Archive {
 public:
  static core::Result<Archive, XlsxError> open(std::span<const std::uint8_t> bytes, const XlsxLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return core::Err(unreadable(text));
    }
    zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!z) {
      zip_source_free(source);
      zip_error_fini(&error);
      return core::Err(unreadable("the file is not a zip archive"));
    }
    zip_error_fini(&error);
    Archive a(z, limits);
    const zip_int64_t entries = zip_get_num_entries(z, 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
      return core::Err(unreadable(fmt::format("the archive holds more than {} entries", limits.max_entries)));
    return a;
  }

  bool has(const std::string& name) const { return locate(name).has_value(); }

  // The part's bytes; none when the archive has no such part.
  core::Result<std::optional<std::string>, XlsxError> read(const std::string& name) {
    const auto index = locate(name);
    if (!index) return std::optional<std::string>();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), *index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > budget())
      return core::Err(too_large());
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip_.get(), *index, 0));
    if (!file)
      return core::Err(unreadable(fmt::format("part {} cannot be opened: {}", name, zip_strerror(zip_.get()))));
    std::string out;
    char buffer[kReadChunk];
    for (;;) {
      // The sizes in the archive may lie: what counts is what comes out.
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0)
        return core::Err(unreadable(fmt::format("part {} is damaged: {}", name, zip_file_strerror(file.get()))));
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > budget()) return core::Err(too_large());
      unpacked_ += static_cast<std::uint64_t>(n);
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
  }

  // The part's text parsed. Its tags and attributes are counted against the bound first: each
  // becomes a node, and a whitespace-kept text between two tags another one.
  core::Result<pugi::xml_document, XlsxError> parse(const std::string& text, std::string_view part) {
    std::uint64_t items = 0;
    for (char c : text) items += (c == '<') | (c == '=');
    if (items > limits_.max_xml_items - xml_items_)
      return core::Err(unreadable(
          fmt::format("its XML parts hold more than {} elements and attributes", limits_.max_xml_items)));
    xml_items_ += items;
    pugi::xml_document doc;
    // pugixml expands no entities of a document type, so a document cannot grow while it is read.
    const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result)
      return core::Err(unreadable(fmt::format("{} is not well-formed XML: {}", part, result.description())));
    return doc;
  }

 private:
  Archive(zip_t* z, const XlsxLimits& limits) : zip_(z), limits_(limits) {}

  std::optional<zip_uint64_t> locate(const std::string& name) const {
    zip_int64_t i = zip_name_locate(zip_.get(), name.c_str(), 0);
    if (i < 0) i = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }
  std::uint64_t budget() const { return limits_.max_unpacked_bytes - unpacked_; }
  XlsxError too_large() const {
    return unreadable(fmt::format("its contents unpack to more than {} MiB", limits_.max_unpacked_bytes >> 20));
  }

  std::unique_ptr<zip_t, ZipCloser> zip_;
  XlsxLimits limits_;
  std::uint64_t unpacked_ = 0;
  std::uint64_t xml_items_ = 0;
};

// The local name of an element or attribute name ("x:sheet" -> "sheet").
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (auto c : node.children())
    if (local_name(c.name()) == name) return c;
  return {};
}

// A relationship target as an archive path: relative ones are resolved against `base_dir`.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string> parts;
  auto push_path = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      auto slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      const auto piece = path.substr(start, slash - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.emplace_back(piece);
      }
      start = slash + 1;
    }
  };
  push_path(base_dir);
  push_path(target);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

struct Relationship {
  std::string type;
  std::string target;
};

core::Result<std::vector<std::pair<std::string, Relationship>>, XlsxError> relationships(Archive& archive,
                                                                                           const std::string& part) {
  std::vector<std::pair<std::string, Relationship>> out;
  auto text = TRY(archive.read(part));
  if (!text) return out;
  auto doc = TRY(archive.parse(*text, part));
  for (auto rel : child(doc, "Relationships").children()) {
    if (local_name(rel.name()) != "Relationship") continue;
    out.push_back({rel.attribute("Id").value(), {rel.attribute("Type").value(), rel.attribute("Target").value()}});
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The text of a rich or plain string: every `t` below the node, phonetic runs left out. Runs
// may nest as deep as the file likes: walked without recursion.
void append_text(pugi::xml_node root, std::string& out) {
  pugi::xml_node n = root.first_child();
  while (n) {
    const auto name = local_name(n.name());
    if (name == "t") out += n.text().get();
    else if (name == "r" && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
}

// "B12" -> column 1; none when the reference has no letters.
std::optional<std::size_t> column_of(std::string_view ref) {
  std::size_t col = 0;
  std::size_t letters = 0;
  for (char c : ref) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
    if (++letters > 3) return std::nullopt;  // beyond the sheet's last column
  }
  if (letters == 0) return std::nullopt;
  return col - 1;
}

std::string column_letters(std::size_t col) {
  std::string out;
  for (std::size_t n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string cell_text(pugi::xml_node cell, const std::vector<std::string>& shared) {
  const std::string_view type = cell.attribute("t").value();
  const std::string value = child(cell, "v").text().get();
  if (type == "s") {
    char* end = nullptr;
    const unsigned long long i = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || i >= shared.size()) return {};
    return shared[i];
  }
  if (type == "inlineStr") {
    std::string out;
    append_text(child(cell, "is"), out);
    return out;
  }
  if (type == "b") return value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
  return value;
}

bool all_blank(const std::vector<std::string>& cells) {
  for (const auto& c : cells)
    if (!core::is_blank(c)) return false;
  return true;
}

}  // namespace

core::Result<dto::SpreadsheetTableDto, XlsxError> read_xlsx_table(std::span<const std::uint8_t> bytes,
                                                                    const XlsxLimits& limits) {
  auto archive = TRY(Archive::open(bytes, limits));

  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : TRY(relationships(archive, "_rels/.rels")))
    if (ends_with(rel.type, "/officeDocument")) workbook_part = resolve_target("", rel.target);
  const std::string workbook_dir = workbook_part.substr(0, workbook_part.rfind('/') + 1);
  const std::string rels_part = workbook_dir + "_rels/" + workbook_part.substr(workbook_dir.size()) + ".rels";

  auto workbook_text = TRY(archive.read(workbook_part));
  if (!workbook_text) return core::Err(unreadable("it has no workbook"));
  auto workbook = TRY(archive.parse(*workbook_text, workbook_part));
  pugi::xml_node first_sheet;
  for (auto s : child(child(workbook, "workbook"), "sheets").children())
    if (local_name(s.name()) == "sheet") {
      first_sheet = s;
      break;
    }
  if (!first_sheet) return core::Err(unreadable("the workbook has no worksheet"));
  std::string sheet_rel_id;
  for (auto a : first_sheet.attributes())
    if (local_name(a.name()) == "id") sheet_rel_id = a.value();

  const auto workbook_rels = TRY(relationships(archive, rels_part));
  std::string sheet_part;
  std::string shared_part = workbook_dir + "sharedStrings.xml";
  for (const auto& [id, rel] : workbook_rels) {
    if (id == sheet_rel_id) sheet_part = resolve_target(workbook_dir, rel.target);
    if (ends_with(rel.type, "/sharedStrings")) shared_part = resolve_target(workbook_dir, rel.target);
  }
  if (sheet_part.empty()) return core::Err(unreadable("the first worksheet is missing"));

  std::vector<std::string> shared;
  if (auto text = TRY(archive.read(shared_part))) {
    auto doc = TRY(archive.parse(*text, shared_part));
    for (auto si : child(doc, "sst").children()) {
      if (local_name(si.name()) != "si") continue;
      std::string s;
      append_text(si, s);
      shared.push_back(std::move(s));
    }
  }

  auto sheet_text = TRY(archive.read(sheet_part));
  if (!sheet_text) return core::Err(unreadable("the first worksheet is missing"));
  auto sheet = TRY(archive.parse(*sheet_text, sheet_part));
  sheet_text.reset();

  dto::SpreadsheetTableDto table;
  bool have_headers = false;
  std::uint64_t cell_count = 0;
  std::uint64_t text_bytes = 0;
  for (auto row : child(child(sheet, "worksheet"), "sheetData").children()) {
    if (local_name(row.name()) != "row") continue;
    std::vector<std::string> cells;
    std::uint64_t row_bytes = 0;
    std::size_t next = 0;
    for (auto cell : row.children()) {
      if (local_name(cell.name()) != "c") continue;
      const std::size_t col = column_of(cell.attribute("r").value()).value_or(next);
      next = col + 1;
      if (have_headers && col >= table.headers.size()) continue;
      if (cells.size() <= col) cells.resize(col + 1);
      row_bytes -= cells[col].size();
      cells[col] = cell_text(cell, shared);
      row_bytes += cells[col].size();
      if (row_bytes > limits.max_text_bytes - text_bytes)
        return core::Err(unreadable(fmt::format("the text of the first worksheet is longer than {} MiB",
                                                limits.max_text_bytes >> 20)));
    }
    if (all_blank(cells)) continue;
    text_bytes += row_bytes;
    cell_count += have_headers ? table.headers.size() : cells.size();
    if (cell_count > limits.max_cells)
      return core::Err(unreadable(fmt::format("the first worksheet holds more than {} cells", limits.max_cells)));
    if (!have_headers) {
      while (!cells.empty() && core::is_blank(cells.back())) cells.pop_back();
      for (std::size_t i = 0; i < cells.size(); ++i)
        if (core::is_blank(cells[i])) cells[i] = "Column " + column_letters(i);
      table.headers = std::move(cells);
      have_headers = true;
      continue;
    }
    cells.resize(table.headers.size());
    table.rows.push_back(std::move(cells));
  }
  return table;
}

core::Result<dto::SpreadsheetTableDto, XlsxError> parse_xlsx_table(std::string_view base64, const XlsxLimits& limits) {
  const auto too_large = [] { return XlsxError{XlsxError::Kind::TooLarge, {}, kMaxXlsxBytes}; };
  // Four characters carry three bytes: a longer text cannot decode to an allowed size.
  if (base64.size() > (kMaxXlsxBytes + 2) / 3 * 4) return core::Err(too_large());
  auto bytes = core::base64_decode(base64);
  if (!bytes)
    return core::Err(unreadable("the file content is not Base64 text (" + bytes.error().display() + ")"));
  if (bytes->size() > kMaxXlsxBytes) return core::Err(too_large());
  auto table = read_xlsx_table(*bytes, limits);
  return table;
}

}  // namespace brindlecrest::desktop::services
