#include "services_support.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "storage/secrets.hpp"
#include "storage/sqlite.hpp"

namespace brindlecrest::desktop::services::testing {

namespace {

class ReversingCodec final : public storage::SecretCodec {
 public:
  storage::SecretResult<std::string> seal(std::string_view plain) const override {
    return "t:" + std::string(plain.rbegin(), plain.rend());
  }
  storage::SecretResult<std::string> open(std::string_view sealed) const override {
    sealed.remove_prefix(std::min<std::size_t>(2, sealed.size()));
    return std::string(sealed.rbegin(), sealed.rend());
  }
};

}  // namespace

void install_test_codec() {
  static std::once_flag once;
  std::call_once(once, [] { (void)storage::secrets::install_codec(std::make_unique<ReversingCodec>()); });
}

DataFolder::DataFolder() : db(storage::Database::for_file(paths.database_path())) {
  install_test_codec();
  auto ready = db.init_schema();
  if (!ready) ADD_FAILURE() << ready.error().display();
}

std::string DataFolder::text(const std::string& sql) const {
  auto conn = db.connection();
  if (!conn) return "<no connection>";
  auto stmt = (*conn)->prepare("SELECT CAST((" + sql + ") AS TEXT)");
  if (!stmt) return "<" + stmt.error().display() + ">";
  auto row = stmt->step();
  if (!row || !*row) return "";
  auto value = stmt->column_text(0);
  return value ? *value : "<" + value.error().display() + ">";
}

void FakeActivity::set(const std::string& id, dto::ProfileRuntime runtime) {
  std::lock_guard lock(mu_);
  active_.emplace_back(id, std::move(runtime));
}

std::vector<std::string> FakeActivity::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

std::vector<std::pair<std::string, dto::ProfileRuntime>> FakeActivity::active_profiles() const {
  std::lock_guard lock(mu_);
  return active_;
}

dto::ProfileRuntime FakeActivity::runtime_of(std::string_view profile_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, runtime] : active_)
    if (id == profile_id) return runtime;
  return {};
}

std::optional<std::uint32_t> FakeActivity::browser_pid(std::string_view profile_id) const {
  return runtime_of(profile_id).pid;
}

core::Result<void, errors::ProfileStopError> FakeActivity::stop_profile(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  if (fail_stops) return core::Err(errors::ProfileStopError::unavailable("the browser did not close"));
  stopped_.emplace_back(profile_id);
  std::erase_if(active_, [&](const auto& a) { return a.first == profile_id; });
  return core::Ok;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> write_workbook(const std::filesystem::path& dir,
                                         const std::vector<std::vector<std::string>>& rows, bool inline_strings) {
  const auto path = dir / (inline_strings ? "inline.xlsx" : "shared.xlsx");
  lxw_workbook_options options{};
  options.constant_memory = inline_strings ? LXW_TRUE : LXW_FALSE;
  options.tmpdir = nullptr;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Profiles");
  (void)workbook_add_worksheet(wb, "Ignored");
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty())
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c].c_str(), nullptr);
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return read_bytes(path);
}

std::vector<std::uint8_t> write_zip(const std::filesystem::path& dir,
                                    const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto path = dir / "archive.zip";
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return read_bytes(path);
}

}  // namespace brindlecrest::desktop::services::testing
