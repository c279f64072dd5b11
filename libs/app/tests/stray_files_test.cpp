#include "app/stray_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::app {
namespace {

namespace fs = std::filesystem;

TEST(StrayTempFiles, AStartTakesWhatKilledWritesLeftUnderTheDataRootAndNothingElse) {
  brindlecrest::testing::TempDir tmp;
  const platform::AppPaths paths(tmp.path());
  // Where the program's atomic writes put their temporary files, each with one a killed write
  // left (nobody holds it) beside a file of the folder's own.
  const std::vector<fs::path> folders{paths.root(),
                                      paths.macros_dir(),
                                      paths.macros_dir() / "recovery",
                                      paths.macros_dir() / "written_by_tool_server",
                                      paths.root() / "telemetry",
                                      paths.root() / "ssh",
                                      paths.artifacts_dir() / "runs" / "run-1" / "artifacts",
                                      paths.persistent_profiles_dir() / "p1" / "runtime"};
  for (const auto& folder : folders) {
    fs::create_directories(folder);
    std::ofstream(folder / ".tmpK1lled") << "half a file";
    std::ofstream(folder / "kept.json") << "{}";
  }
  // A profile's own files below its folder are the browser's, not ours.
  std::ofstream(paths.persistent_profiles_dir() / "p1" / ".tmpBrowsr") << "the browser's";
  // The tool server writing a macro at this moment keeps its file.
  auto writing = platform::StagedFile::create(paths.macros_dir() / "m.json");
  ASSERT_TRUE(writing);

  EXPECT_EQ(remove_stray_temp_files(paths), folders.size());
  for (const auto& folder : folders) {
    EXPECT_FALSE(fs::exists(folder / ".tmpK1lled")) << folder;
    EXPECT_TRUE(fs::exists(folder / "kept.json")) << folder;
  }
  EXPECT_TRUE(fs::exists(paths.persistent_profiles_dir() / "p1" / ".tmpBrowsr"));
  EXPECT_TRUE(fs::exists(writing->temp_path()));
  ASSERT_TRUE(writing->write("[]"));
  EXPECT_TRUE(writing->commit());
  EXPECT_EQ(remove_stray_temp_files(paths), 0u);
}

}  // namespace
}  // namespace brindlecrest::app
