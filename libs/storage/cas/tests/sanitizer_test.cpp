/*
 * Checks the clean-up of leftover browser lock files and the marker file that flags a session,
 * each on a temporary folder. The lock tests cover which names and depths are touched and what is
 * logged; the marker test covers reading and writing, with a missing folder and a folder in the
 * marker's place.
 */
#include "storage/cas/sanitizer.hpp"

#include <gtest/gtest.h>

#include "cas_fixture.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

TEST(Sanitizer, RemovesLockFilesAtTheTopAndInDefaultOnly) {
  brindlecrest::testing::TempDir tmp;
  fs::path d = tmp.path();
  for (auto name : kResidualLockNames) {
    testing::write_file(d / name, std::string("x"));
    testing::write_file(d / "Default" / name, std::string("x"));
  }
  testing::write_file(d / "Other" / "lockfile", std::string("x"));
  testing::write_file(d / "Default" / "Preferences", std::string("{}"));
  // The name only begins like a lock's, so a match by prefix would wrongly remove it.
  fs::create_symlink(d / "gone", d / "SingletonSocket.link");
  // The loop above made a regular file here, and create_symlink fails on a name that exists.
  fs::remove(d / "SingletonLock");
  fs::create_symlink("host-123", d / "SingletonLock");  // dangling, as the browser leaves it

  testing::LogCapture logs;
  ASSERT_TRUE(remove_residual_locks(d));
  for (auto name : kResidualLockNames) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
    EXPECT_FALSE(fs::exists(d / "Default" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(d / "Other" / "lockfile"));
  EXPECT_TRUE(fs::exists(d / "Default" / "Preferences"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(d / "SingletonSocket.link")));
  // Removing locks that can be removed is silent.
  EXPECT_TRUE(logs.events().empty());
}

TEST(Sanitizer, LockNameThatIsAFolderIsReportedAndKept) {
  brindlecrest::testing::TempDir tmp;
  // The folder is empty, so a plain fs::remove would delete it; the test shows it is kept.
  fs::create_directories(tmp / "parent.lock");
  testing::write_file(tmp / "lockfile", std::string("x"));
  testing::LogCapture logs;
  // One name that cannot be removed neither fails the call nor stops the others from going.
  ASSERT_TRUE(remove_residual_locks(tmp.path()));
  EXPECT_TRUE(fs::is_directory(tmp / "parent.lock"));
  EXPECT_FALSE(fs::exists(tmp / "lockfile"));
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Failed to remove residual lock file");
  EXPECT_EQ(events[0].fields.at(0).second, (tmp / "parent.lock").string());
  // A missing folder counts as success here, whereas write_session_marker fails on one.
  EXPECT_TRUE(remove_residual_locks(tmp / "missing"));
}

TEST(Sanitizer, SessionMarker) {
  brindlecrest::testing::TempDir tmp;
  EXPECT_FALSE(has_session_marker(tmp.path()));
  EXPECT_FALSE(write_session_marker(tmp / "missing"));
  EXPECT_FALSE(has_session_marker(tmp / "missing"));
  testing::write_file(tmp / ".brindlecrest-session", std::string("left over"));
  EXPECT_TRUE(has_session_marker(tmp.path()));
  ASSERT_TRUE(write_session_marker(tmp.path()));
  // Writing over an existing marker empties it: the 9 bytes of "left over" become 0.
  EXPECT_EQ(fs::file_size(tmp / ".brindlecrest-session"), 0u);

  brindlecrest::testing::TempDir other;
  fs::create_directories(other / ".brindlecrest-session");
  EXPECT_FALSE(has_session_marker(other.path()));
  EXPECT_FALSE(write_session_marker(other.path()));
}

}  // namespace
}  // namespace brindlecrest::storage::cas
