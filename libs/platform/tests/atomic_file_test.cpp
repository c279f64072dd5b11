/*
 * Exercises atomic replacement at two levels: the one-call write, and the staged file that is
 * written first and then committed, released or dropped. Nearly every test also lists the folder
 * afterwards, since a leftover temporary file is as much a failure as wrong contents. Forked
 * children stand in for a writer without permission and for one that dies half-way.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "subprocess_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform {
namespace {

namespace stdfs = std::filesystem;
using brindlecrest::testing::entry_names;
using brindlecrest::testing::TempDir;
using testing::run_forked;

std::string read(const stdfs::path& p) { return brindlecrest::testing::read_text(p); }

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns.
void write(const stdfs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(AtomicFileWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const auto target = tmp / "state.json";
  // Longer than the new text, so writing over it in place without truncation would leave a visible
  // tail.
  write(target, "old content that is longer than the new one");
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read(target), "new");
  // The target need not exist, and empty content still produces a file.
  ASSERT_TRUE(write_file_atomic(tmp / "fresh", ""));
  EXPECT_EQ(read(tmp / "fresh"), "");
  EXPECT_EQ(entry_names(tmp.path()), (std::vector<std::string>{"fresh", "state.json"}));
}

TEST(AtomicFileWrite, FixedTemporaryNameIsEmptiedFirst) {
  TempDir tmp;
  // The leftover already has the fixed temporary name; were it not emptied, its tail would end up
  // behind "{}".
  write(tmp / "Local State.tmp", "stale bytes left by a crash, longer than the new text");
  ASSERT_TRUE(write_file_atomic(tmp / "Local State", "{}", {.fixed = "Local State.tmp"}));
  EXPECT_EQ(read(tmp / "Local State"), "{}");
  EXPECT_EQ(entry_names(tmp.path()), (std::vector<std::string>{"Local State"}));
}

TEST(AtomicFileWrite, FailuresNameTheirStepAndLeaveTheFolderAsItWas) {
  TempDir tmp;
  write(tmp / "file", "x");
  stdfs::create_directory(tmp / "dir");
  const struct {
    const char* name;
    stdfs::path target;
    FileWriteStep step;
    std::errc error;
  } kCases[] = {
      {"missing folder", tmp / "absent" / "f", FileWriteStep::CreateTemp, std::errc::no_such_file_or_directory},
      {"folder is a file", tmp / "file" / "f", FileWriteStep::CreateTemp, std::errc::not_a_directory},
      {"target is a folder", tmp / "dir", FileWriteStep::Rename, std::errc::is_a_directory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = write_file_atomic(c.target, "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PlatformErrorKind::Io);
    EXPECT_EQ(r.error().step, c.step);
    // The reported code is compared with the portable condition, so the match does not rest on the
    // error's text.
    EXPECT_TRUE(r.error().io == c.error) << r.error().io.message();
  }
  EXPECT_EQ(entry_names(tmp.path()), (std::vector<std::string>{"dir", "file"}));
  EXPECT_TRUE(stdfs::is_empty(tmp / "dir"));
  EXPECT_EQ(read(tmp / "file"), "x");
}

TEST(AtomicFileWrite, ReadOnlyFolderKeepsTheOldFile) {
  TempDir tmp;
  const auto dir = tmp / "ro";
  stdfs::create_directory(dir);
  write(dir / "f", "old");
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(dir.c_str(), 0555);
  // Modes do not stop root: the write runs as "nobody" in a forked copy of the test.
  const auto run = testing::run_forked([&] {
    // The group must be dropped first, because after setuid the process may no longer change it.
    // Exit code 90 marks a failed set-up, apart from 1 for an unexpected success and 2 for the
    // wrong error.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 90;
    auto r = write_file_atomic(dir / "f", "new");
    if (r) return 1;
    if (r.error().step != FileWriteStep::CreateTemp || r.error().io != std::errc::permission_denied) return 2;
    return 0;
  });
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The folder's mode blocks new entries but not writes to an existing file by its owner, so this
  // also rules out a fallback that writes in place.
  EXPECT_EQ(read(dir / "f"), "old");
  EXPECT_EQ(entry_names(dir), (std::vector<std::string>{"f"}));
}

TEST(StagedFile, DroppedBeforeCommitDeletesItselfAndReleaseKeepsTheFile) {
  TempDir tmp;
  const auto target = tmp / "chunk";
  write(target, "old");
  {
    // The block ends without a commit, so the destructor has to delete the temporary file and
    // leave the target alone.
    auto staged = StagedFile::create(target);
    ASSERT_TRUE(staged);
    // The temporary file must share the target's folder, because a rename cannot cross file
    // systems.
    EXPECT_EQ(staged->temp_path().parent_path(), tmp.path());
    EXPECT_TRUE(staged->temp_path().filename().string().starts_with(".tmp"));
    ASSERT_TRUE(staged->write("half"));
  }
  EXPECT_EQ(entry_names(tmp.path()), (std::vector<std::string>{"chunk"}));
  EXPECT_EQ(read(target), "old");

  auto staged = StagedFile::create(target, {.prefix = "chunk."});
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("whole"));
  // After release the remaining steps are the caller's: sync the file, rename it, then sync the
  // folder. In that order the new name cannot reach the disk ahead of its contents.
  auto kept = staged->release();
  ASSERT_TRUE(kept);
  EXPECT_EQ(read(*kept), "whole");
  ASSERT_TRUE(sync_path(*kept, false));
  ASSERT_TRUE(replace_file(*kept, target));
  ASSERT_TRUE(sync_path(tmp.path(), true));
  EXPECT_EQ(read(target), "whole");
  EXPECT_EQ(entry_names(tmp.path()), (std::vector<std::string>{"chunk"}));
}

TEST(StrayTempFiles, AKilledWritersFileGoesAndALivingWritersStays) {
  TempDir tmp;
  // A writer killed mid-write: its temporary file stays behind, unheld.
  auto killed = run_forked([&] {
    auto staged = StagedFile::create(tmp / "macro.json");
    if (!staged || !staged->write("half")) return 1;
    ::_exit(0);  // no destructor runs, as under kill -9
  });
  ASSERT_EQ(killed.exit_code, 0);
  // Confirms that the dead writer really left a file; otherwise the sweep below would have nothing
  // to prove.
  ASSERT_EQ(entry_names(tmp.path()).size(), 1u);

  // Must stay in scope during the sweep, since a living writer is what protects its file.
  auto living = StagedFile::create(tmp / "other.json");
  ASSERT_TRUE(living);
  ASSERT_TRUE(living->write("whole"));
  // Names of the same look that this program does not draw, and a folder, are left alone.
  for (const char* name : {"notes.tmp", ".tmpABC", ".tmpABCDEFG", ".tmpAB-DEF", "chunk.123-4.tmp"})
    write(tmp / name, "x");
  // Six letters after ".tmp", unlike the names above with three, seven or a hyphen, so only its
  // being a folder spares it.
  stdfs::create_directory(tmp / ".tmpFOLDER");

  // The count is of files removed: just the dead writer's one.
  EXPECT_EQ(remove_stray_temp_files(tmp.path()), 1u);
  std::vector<std::string> kept{living->temp_path().filename().string(), ".tmpABC", ".tmpABCDEFG", ".tmpAB-DEF",
                                ".tmpFOLDER", "chunk.123-4.tmp", "notes.tmp"};
  // The living file's name is drawn at random, so its place in the order changes from run to run.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entry_names(tmp.path()), kept);
  // The sweep must not have disturbed the living writer, which can still finish.
  ASSERT_TRUE(living->commit());
  EXPECT_EQ(read(tmp / "other.json"), "whole");
  // A missing folder counts as nothing to remove.
  EXPECT_EQ(remove_stray_temp_files(tmp / "absent"), 0u);
}

}  // namespace
}  // namespace brindlecrest::platform
