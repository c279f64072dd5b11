/*
 * Deletes real trees in a TempDir with remove_dir_all_robust and checks both the returned result
 * and what is left on disk; removal_workers is checked as a plain table. The permission tests need
 * an ordinary user, so under root they run their body in a forked child. The child reports by exit
 * code, because a gtest failure recorded there would not reach the parent, and each nonzero code
 * marks a different failed step.
 */
#include "platform/remove_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "subprocess_support.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using brindlecrest::testing::TempDir;
using namespace std::chrono_literals;

// Serves as user id and group id alike. Only the number is used, so no matching account has to
// exist.
constexpr uid_t kNobody = 65534;
const RemoveOptions kFast{.parallelism = 0, .pause_unit = 1ms};

// Creates missing parent directories, so one call lays out a whole branch of a test tree.
void write(const stdfs::path& p, const std::string& text = "x") {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(RemoveDirAllRobust, MissingPathIsSuccess) {
  TempDir tmp;
  EXPECT_TRUE(remove_dir_all_robust(tmp / "absent"));
}

TEST(RemoveDirAllRobust, PlainFileRootIsDeleted) {
  TempDir tmp;
  write(tmp / "f");
  EXPECT_TRUE(remove_dir_all_robust(tmp / "f", kFast));
  EXPECT_FALSE(stdfs::exists(tmp / "f"));
}

TEST(RemoveDirAllRobust, LinksAreUnlinkedAndTheirTargetsStayIntact) {
  TempDir tmp;
  const auto outside = tmp / "outside";
  write(outside / "keep.txt", "precious");
  write(tmp / "outside_file", "also precious");
  const auto tree = tmp / "tree";
  write(tree / "a" / "file");
  // One link sits at the top and one a level deeper: a walk that followed either would delete
  // outside/keep.txt.
  stdfs::create_directory_symlink(outside, tree / "dir_link");
  stdfs::create_directory_symlink(outside, tree / "a" / "nested_dir_link");
  stdfs::create_symlink(tmp / "outside_file", tree / "file_link");
  // The target never exists, so a check that follows links would call this entry absent, leave it
  // behind and make the tree impossible to remove.
  stdfs::create_symlink(tmp / "nowhere", tree / "dangling");

  ASSERT_TRUE(remove_dir_all_robust(tree, kFast));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(tmp / "outside_file"));

  // A link given as the root is removed itself.
  stdfs::create_directory_symlink(outside, tmp / "root_link");
  ASSERT_TRUE(remove_dir_all_robust(tmp / "root_link", kFast));
  // symlink_status looks at the link itself. Following it would test "outside", which has to
  // survive.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tmp / "root_link")));
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt"));
}

TEST(RemoveDirAllRobust, ManyFilesAreRemovedInParallel) {
  TempDir tmp;
  const auto tree = tmp / "tree";
  for (int d = 0; d < 10; ++d)
    for (int f = 0; f < 100; ++f) write(tree / std::to_string(d) / (std::to_string(f) + ".bin"));
  ASSERT_TRUE(remove_dir_all_robust(tree, {.parallelism = 16, .pause_unit = 1ms}));
  EXPECT_FALSE(stdfs::exists(tree));
}

TEST(RemovalWorkers, ParallelOnlyForLargeTreesOnMultiCoreMachines) {
  struct Case {
    size_t entries;
    unsigned cpus;
    unsigned workers;
  };
  // 63 and 64 entries sit on either side of the threshold: with 16 cpus the answer jumps from 1 to
  // 8. With 4 cpus, 64 entries get 4, so a small machine limits the count. Zero cpus, which the
  // standard library may report when the number is unknown, must still give one worker.
  const Case cases[] = {{63, 16, 1}, {64, 16, 8}, {64, 4, 4}, {1000, 1, 1}, {1000, 0, 1}, {0, 16, 1}};
  for (const auto& c : cases) EXPECT_EQ(removal_workers(c.entries, c.cpus), c.workers) << c.entries << " on " << c.cpus;
}

// Read-only directories only block an ordinary user; root is not stopped by modes, so these
// run as "nobody" in a forked copy of the test.
int as_nobody(const stdfs::path& owned, const std::function<int()>& body) {
  // Without root the body runs directly in the test process, and its return value stands in for
  // the child's exit code.
  if (::getuid() != 0) return body();
  return testing::run_forked([&] {
           // The iterator yields the content but not "owned" itself, hence the extra call after
           // the loop. lchown changes a link rather than its target. All of this has to come
           // before setuid, since giving files away needs root.
           for (auto& e : stdfs::recursive_directory_iterator(owned))
             (void)::lchown(e.path().c_str(), kNobody, kNobody);
           (void)::lchown(owned.c_str(), kNobody, kNobody);
           // The group goes first, because after setuid the process may no longer change it. 90
           // stays clear of the codes the bodies return.
           if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 90;
           return body();
         })
      .exit_code;
}

TEST(RemoveDirAllRobust, ReadOnlyDirectoriesAndFilesAreDeleted) {
  TempDir tmp;
  const auto base = tmp / "base";
  const auto tree = base / "tree";
  write(tree / "ro_dir" / "inner" / "file");
  write(tree / "ro_dir" / "ro_file");
  stdfs::create_directories(tree / "unreadable" / "sub");
  write(tree / "unreadable" / "sub" / "f");
  ::chmod(tmp.path().c_str(), 0777);  // nobody must reach its own folder
  // Removing an entry needs write and search permission on its directory, not on the file. Mode
  // 0500 therefore blocks deletion inside ro_dir and inner, and 0000 even blocks listing. The
  // child owns these directories, so it is allowed to change their modes back.
  const int code = as_nobody(base, [&] {
    ::chmod((tree / "ro_dir" / "ro_file").c_str(), 0400);
    ::chmod((tree / "ro_dir" / "inner").c_str(), 0500);
    ::chmod((tree / "ro_dir").c_str(), 0500);
    ::chmod((tree / "unreadable").c_str(), 0000);
    auto r = remove_dir_all_robust(tree, kFast);
    if (!r) {
      fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    return stdfs::exists(tree) ? 2 : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(RemoveDirAllRobust, LeavesTheModeOfTheRootsParentAlone) {
  TempDir tmp;
  const auto parent = tmp / "parent";
  write(parent / "tree" / "f");
  ::chmod(tmp.path().c_str(), 0777);
  // The child owns "parent" and could make it writable, so an unchanged 0500 shows that the call
  // left it alone on purpose.
  const int code = as_nobody(parent, [&] {
    ::chmod(parent.c_str(), 0500);
    auto r = remove_dir_all_robust(parent / "tree", kFast);
    struct stat st {};
    ::stat(parent.c_str(), &st);
    // The tree's content goes; the root itself cannot leave a folder we may not write.
    if (r || r.error().code != std::errc::permission_denied) return 1;
    if ((st.st_mode & 0777) != 0500) return 2;
    return stdfs::exists(parent / "tree" / "f") ? 3 : 0;
  });
  EXPECT_EQ(code, 0);
}

// Ownership is handed over path by path here, since as_nobody would give away "locked" as well.
TEST(RemoveDirAllRobust, UndeletableFileFailsAfterRetriesAndKeepsDirectories) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a file nobody can delete";
  TempDir tmp;
  const auto base = tmp / "base";
  const auto tree = base / "tree";
  write(tree / "mine" / "a");
  write(tree / "locked" / "held");
  ::chmod(tmp.path().c_str(), 0777);
  // "locked" stays root's, so nobody can neither delete inside it nor change its mode.
  auto run = testing::run_forked([&] {
    (void)::chown(base.c_str(), kNobody, kNobody);
    (void)::chown(tree.c_str(), kNobody, kNobody);
    (void)::chown((tree / "mine").c_str(), kNobody, kNobody);
    (void)::chown((tree / "mine" / "a").c_str(), kNobody, kNobody);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 90;
    auto r = remove_dir_all_robust(tree, kFast);
    if (r) return 1;
    fprintf(stdout, "%s", r.error().display().c_str());
    return 0;
  });
  EXPECT_EQ(run.exit_code, 0);
  // The error names the file that could not be deleted, not the directory above it. 13 is EACCES
  // on Linux.
  EXPECT_EQ(run.out, "Permission denied (os error 13): " + (tree / "locked" / "held").string());
  EXPECT_TRUE(stdfs::exists(tree / "locked" / "held"));
  EXPECT_TRUE(stdfs::is_directory(tree / "locked"));
  EXPECT_TRUE(stdfs::is_directory(tree));

  // Once the obstacle is gone, a second call finishes the job.
  ::chmod((tree / "locked").c_str(), 0777);
  // This call runs in the parent, which is still root.
  EXPECT_TRUE(remove_dir_all_robust(tree, kFast));
  EXPECT_FALSE(stdfs::exists(tree));
}

}  // namespace
}  // namespace brindlecrest::platform::fs
