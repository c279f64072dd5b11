#pragma once

// A temp data folder with its database, and the profile service over it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/services/profiles/profile_service.hpp"
#include "platform/app_paths.hpp"
#include "storage/database.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::services::testing {

// Seals by reversing behind a tag, once per process, so stored proxy passwords can be read.
void install_test_codec();

struct DataFolder {
  brindlecrest::testing::TempDir dir;
  platform::AppPaths paths{dir.path()};
  storage::Database db;

  DataFolder();
  // Runs one statement; the first column of its first row as text.
  std::string text(const std::string& sql) const;
};

// Profiles that the test says are running, and a stopper that records what it stopped.
class FakeActivity final : public ProfileActivity, public ProfileStopper {
 public:
  void set(const std::string& id, dto::ProfileRuntime runtime);
  std::vector<std::string> stopped() const;
  bool fail_stops = false;

  std::vector<std::pair<std::string, dto::ProfileRuntime>> active_profiles() const override;
  dto::ProfileRuntime runtime_of(std::string_view profile_id) const override;
  std::optional<std::uint32_t> browser_pid(std::string_view profile_id) const override;
  core::Result<void, errors::ProfileStopError> stop_profile(std::string_view profile_id) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, dto::ProfileRuntime>> active_;
  std::vector<std::string> stopped_;
};

// A workbook written by libxlsxwriter: the first row gives the headers. `inline_strings`
// writes the cells as inline strings (its constant-memory mode) instead of shared ones.
std::vector<std::uint8_t> write_workbook(const std::filesystem::path& dir,
                                         const std::vector<std::vector<std::string>>& rows, bool inline_strings);

// A zip archive of the given (name, content) entries, deflated.
std::vector<std::uint8_t> write_zip(const std::filesystem::path& dir,
                                    const std::vector<std::pair<std::string, std::string>>& entries);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace brindlecrest::desktop::services::testing
