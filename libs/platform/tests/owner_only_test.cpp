/*
 * Checks on real files that the helpers give folders mode 0700 and files mode 0600. The fixture
 * holds the umask at 022 during each test, under which an ordinary create would commonly end at
 * 0755 or 0644, so the tighter modes must come from the helpers. Results are read back from the
 * file system, and refusals are checked by the path they carry.
 */
#include "platform/owner_only.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::platform {
namespace {

namespace stdfs = std::filesystem;
using brindlecrest::testing::TempDir;

unsigned mode_of(const stdfs::path& p) {
  return static_cast<unsigned>(stdfs::status(p).permissions() & stdfs::perms::all);
}

// Under a mask that leaves new files readable to all, as a user's shell usually has.
class OwnerOnly : public ::testing::Test {
 protected:
  // umask applies to the whole process and returns the previous mask, which TearDown needs to put
  // back for later tests.
  void SetUp() override { mask_ = ::umask(022); }
  void TearDown() override { ::umask(mask_); }
  TempDir tmp;

 private:
  mode_t mask_ = 0;
};

TEST_F(OwnerOnly, FoldersAreMadeWithEveryMissingParentAndExistingOnesAreLeftAlone) {
  stdfs::create_directory(tmp / "kept");
  stdfs::permissions(tmp / "kept", stdfs::perms(0755));
  ASSERT_TRUE(create_owner_only_dirs(tmp / "kept" / "a" / "b" / "c"));
  for (const char* made : {"kept/a", "kept/a/b", "kept/a/b/c"}) EXPECT_EQ(mode_of(tmp / made), 0700u) << made;
  EXPECT_EQ(mode_of(tmp / "kept"), 0755u);
  EXPECT_TRUE(create_owner_only_dirs(tmp / "kept" / "a" / "b" / "c")) << "made already";
  // Joining with an empty name yields a path that ends in a separator, so its last component is
  // empty.
  EXPECT_TRUE(create_owner_only_dirs(tmp / "trailing" / "")) << "a trailing separator";
  EXPECT_EQ(mode_of(tmp / "trailing"), 0700u);

  std::ofstream(tmp / "file") << "x";
  // A regular file stands where a parent is needed. The error names the full path asked for, not
  // the component that stopped it.
  auto blocked = create_owner_only_dirs(tmp / "file" / "below");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, PlatformErrorKind::CreateDirectory);
  EXPECT_EQ(blocked.error().path, tmp / "file" / "below");
  auto in_place = create_owner_only_dirs(tmp / "file");
  ASSERT_FALSE(in_place) << "a file where the folder goes";
  EXPECT_EQ(in_place.error().path, tmp / "file");
}

TEST_F(OwnerOnly, FilesAreMadeOwnerOnlyByEveryWayOfWriting) {
  ASSERT_TRUE(append_owner_only(tmp / "queue.jsonl", "one\n"));
  ASSERT_TRUE(append_owner_only(tmp / "queue.jsonl", "two\n"));
  EXPECT_EQ(brindlecrest::testing::read_text(tmp / "queue.jsonl"), "one\ntwo\n");
  EXPECT_EQ(mode_of(tmp / "queue.jsonl"), 0600u);
  auto no_folder = append_owner_only(tmp / "missing" / "queue.jsonl", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().path, tmp / "missing" / "queue.jsonl");

  ASSERT_TRUE(create_owner_only_file(tmp / "store.db"));
  EXPECT_EQ(mode_of(tmp / "store.db"), 0600u);
  // Rewriting the file gives it content that a second create would lose if it truncated.
  std::ofstream(tmp / "store.db") << "kept";
  ASSERT_TRUE(create_owner_only_file(tmp / "store.db")) << "there already";
  EXPECT_EQ(brindlecrest::testing::read_text(tmp / "store.db"), "kept");

  ASSERT_TRUE(write_file_atomic(tmp / "state.json", "{}"));
  EXPECT_EQ(mode_of(tmp / "state.json"), 0600u);
  ASSERT_TRUE(write_file_atomic(tmp / "shared.ts", "", {.mode = 0644}));
  EXPECT_EQ(mode_of(tmp / "shared.ts"), 0644u) << "a file meant for others says so";
}

}  // namespace
}  // namespace brindlecrest::platform
