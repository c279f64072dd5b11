#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brindlecrest::testing {

// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_text(const std::filesystem::path& path);

// The names of a folder's entries, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& dir);

}  // namespace brindlecrest::testing
