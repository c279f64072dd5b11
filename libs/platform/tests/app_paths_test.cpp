/*
 * Checks how the data root is chosen, what is created on disk and which warnings appear. The
 * choice depends on the environment and the working directory, which belong to the whole process,
 * so those tests make it in a forked child and compare its output. The last two tests need neither
 * and run in the test process, covering the root's permissions and the fixed names below it.
 */
#include "platform/app_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "subprocess_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;
using testing::run_forked;

const char* source_name(DataDirSource s) {
  switch (s) {
    case DataDirSource::Explicit: return "Explicit";
    case DataDirSource::Environment: return "Environment";
    case DataDirSource::Platform: return "Platform";
    case DataDirSource::LocalFallback: return "LocalFallback";
  }
  return "?";
}

// Both pointers are borrowed. A temporary such as home().c_str() is enough, because it lives until
// the end of the statement that calls choose_in_child.
struct Env {
  const char* name;
  const char* value;  // nullptr: unset
};

// Sets up the environment in a forked child, runs the start-up choice there and reports
// "<source>|<root>" on stdout and the warnings on stderr.
testing::ChildRun choose_in_child(const fs::path& cwd, std::vector<Env> env) {
  return run_forked([&] {
    // Cleared first, so the variables of whoever runs the tests cannot decide the outcome.
    for (const char* v : {"BRINDLECREST_DATA_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      ::unsetenv(v);
    for (const auto& e : env)
      if (e.value) ::setenv(e.name, e.value, 1);
    // On failure nothing is printed, so the caller's comparison with the expected output fails.
    if (::chdir(cwd.c_str()) != 0) return 3;
    const ResolvedDataDir got = choose_data_root(std::cerr);
    std::cout << source_name(got.source) << "|" << got.path.string();
    return 0;
  });
}

class DataRootChoice : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home() const { return tmp / "home"; }
  fs::path work() const { return tmp / "work"; }
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(work());
    // A regular file used as a parent folder: creating anything below it fails with "Not a
    // directory", whatever the user's privileges.
    std::ofstream(tmp / "plain_file") << "x";
  }
};

TEST_F(DataRootChoice, EnvironmentRootIsCreatedWithParentsAndNoPlatformDirectory) {
  const auto root = tmp / "a" / "b" / "root";
  auto run = choose_in_child(work(), {{"BRINDLECREST_DATA_DIR", root.c_str()}, {"HOME", home().c_str()}});
  EXPECT_EQ(run.out, "Environment|" + root.string());
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_directory(root));
  // An empty home shows that the platform directories were not created on the side.
  EXPECT_TRUE(fs::is_empty(home()));
}

// An empty value counts as set, unlike an unset one, so the platform directories are not consulted
// and nothing follows the bar in the output.
TEST_F(DataRootChoice, EmptyEnvironmentValueIsAnEmptyRootThatNeedsNoCreation) {
  auto run = choose_in_child(work(), {{"BRINDLECREST_DATA_DIR", ""}, {"HOME", home().c_str()}});
  EXPECT_EQ(run.out, "Environment|");
  EXPECT_EQ(run.err, "");
  // Joining onto an empty root gives a relative path, which resolves against the working
  // directory.
  EXPECT_EQ(AppPaths("").macros_dir(), fs::path("macros"));
}

TEST_F(DataRootChoice, EnvironmentValueThatIsNotUtf8CountsAsUnset) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the variable is skipped and the root comes
  // from HOME.
  auto run = choose_in_child(work(), {{"BRINDLECREST_DATA_DIR", "\xff\xfe"}, {"HOME", home().c_str()}});
  EXPECT_EQ(run.out, "Platform|" + (home() / ".local/share/Brindlecrest/data").string());
  // All four directories are created, although only the data one becomes the root.
  for (const char* d : {".config/Brindlecrest/config", ".local/share/Brindlecrest/data", ".cache/Brindlecrest/cache",
                        ".local/share/Brindlecrest/local"})
    EXPECT_TRUE(fs::is_directory(home() / d)) << d;
}

TEST_F(DataRootChoice, XdgVariablesPlaceThePlatformDirectories) {
  const auto data = tmp / "xdg-data";
  auto run = choose_in_child(
      work(), {{"HOME", home().c_str()}, {"XDG_DATA_HOME", data.c_str()}, {"XDG_CONFIG_HOME", "relative/ignored"}});
  EXPECT_EQ(run.out, "Platform|" + (data / "Brindlecrest/data").string());
  EXPECT_TRUE(fs::is_directory(home() / ".config/Brindlecrest/config"));
}

TEST_F(DataRootChoice, UncreatableCacheDirectoryFallsBackToLocalFolderWithWarning) {
  // Only the cache location is unusable here, yet the data root moves as well: one failed platform
  // directory gives up the whole set.
  const auto cache = tmp / "plain_file" / "cache";
  auto run = choose_in_child(work(), {{"HOME", home().c_str()}, {"XDG_CACHE_HOME", cache.c_str()}});
  EXPECT_EQ(run.out, "LocalFallback|" + (work() / ".brindlecrest_data").string());
  EXPECT_EQ(run.err,
            "Warning: Failed to create platform application directories: "
            "Failed to create directory " +
                (cache / "Brindlecrest" / "cache").string() +
                ": Not a directory (os error 20); falling back to local .brindlecrest_data\n");
  EXPECT_TRUE(fs::is_directory(work() / ".brindlecrest_data"));
}

// A root named by the environment is kept even when it cannot be created. Unlike a platform
// failure, it gives a warning but no switch to the local folder.
TEST_F(DataRootChoice, UncreatableEnvironmentRootWarnsAndIsKept) {
  const auto root = tmp / "plain_file" / "root";
  auto run = choose_in_child(work(), {{"BRINDLECREST_DATA_DIR", root.c_str()}});
  EXPECT_EQ(run.out, "Environment|" + root.string());
  EXPECT_EQ(run.err, "Warning: Failed to create directory " + root.string() + ": Not a directory (os error 20)\n");
}

// An empty HOME leaves no platform location to try. That is not a creation failure, so the same
// fallback happens without a warning.
TEST_F(DataRootChoice, UndeterminablePlatformDirectoriesSilentlyUseLocalFolder) {
  auto run = choose_in_child(work(), {{"HOME", ""}});
  EXPECT_EQ(run.out, "LocalFallback|" + (work() / ".brindlecrest_data").string());
  EXPECT_EQ(run.err, "");
}

TEST_F(DataRootChoice, ExplicitPathWinsOverEnvironment) {
  auto run = run_forked([&] {
    ::setenv("BRINDLECREST_DATA_DIR", "/from/env", 1);
    const auto got = AppPaths::resolve_data_dir(fs::path("/explicit"));
    // Path and source are compared together and the verdict travels as the exit code, 0 for a
    // match.
    return got == ResolvedDataDir{"/explicit", DataDirSource::Explicit} ? 0 : 1;
  });
  EXPECT_EQ(run.exit_code, 0);
}

// The root holds every profile's cookies and saved logins. One it makes, an empty one and one
// an older build left open are narrowed to the owner; a folder holding something else is not.
TEST(AppPaths, TheDataRootIsTheOwnersAlone) {
  TempDir tmp;
  // `name` is also the folder's name below the temporary directory, which keeps the cases apart.
  // `holds` has three forms: null for no folder, "" for an empty one, otherwise the one file to
  // put in it.
  struct Case {
    const char* name;
    const char* holds;  // nullptr: the folder does not exist yet
    // Permission bits in octal; `before` is applied only when the folder exists beforehand.
    unsigned before, after;
  } cases[] = {
      {"new", nullptr, 0, 0700},
      {"empty", "", 0755, 0700},
      {"older data root", "brindlecrest.db", 0755, 0700},
      {"setgid data root", "brindlecrest.db", 02775, 02700},
      {"someone else's folder", "notes.txt", 0755, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp / c.name / "root";
    // Only the parent is made here, so in the "new" case the root itself is left for
    // ensure_data_dir to create.
    fs::create_directories(root.parent_path());
    if (c.holds) {
      fs::create_directories(root);
      if (*c.holds) std::ofstream(root / c.holds) << "x";
      // Set explicitly, so the starting mode does not depend on the umask of the test run.
      fs::permissions(root, fs::perms(c.before));
    }
    ASSERT_TRUE(AppPaths::ensure_data_dir({root, DataDirSource::Explicit}));
    // The mask covers the setuid, setgid and sticky bits too, without which the setgid case could
    // not be told apart.
    EXPECT_EQ(static_cast<unsigned>(fs::status(root).permissions() & fs::perms::mask), c.after);
    // The parents are ordinary folders.
    if (!c.holds) EXPECT_NE(fs::status(root.parent_path()).permissions() & fs::perms::others_read, fs::perms::none);
  }
}

TEST(AppPaths, AccessorsJoinFixedNamesWithoutTouchingDisk) {
  const AppPaths p("/nonexistent/x");
  const std::pair<fs::path, const char*> cases[] = {
      {p.macros_dir(), "/nonexistent/x/macros"},
      {p.staging_dir(), "/nonexistent/x/staging"},
      {p.artifacts_dir(), "/nonexistent/x/artifacts"},
      {p.persistent_profiles_dir(), "/nonexistent/x/persistent_profiles"},
      {p.cas_dir(), "/nonexistent/x/cas"},
      {p.database_path(), "/nonexistent/x/brindlecrest.db"},
      {p.logs_dir(), "/nonexistent/x/logs"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, fs::path(want));
  // Neither building the object nor asking for its paths may create a folder.
  EXPECT_FALSE(fs::exists("/nonexistent"));
}

}  // namespace
}  // namespace brindlecrest::platform
