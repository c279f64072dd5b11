#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "cas_fixture.hpp"
#include "core/crypto.hpp"
#include "storage/cas/codec.hpp"
#include "storage/cas/sanitizer.hpp"
#include "core/async/cancellation.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

TEST(SnapshotIncludes, ExclusionTable) {
  struct Case {
    const char* path;
    bool included;
  } cases[] = {
      {"Default/Cache/Cache_Data/data_0", false},
      {"ShaderCache/index", false},
      {"Default/Code Cache/js/index", false},
      {"runtime/x", false},
      {"Default/CacheX/y", false},
      {"Default\\Cache\\f", true},  // a backslash is part of a name on this host
      {"Default/Local Storage/leveldb/000003.log", true},
      {"Default/Local Storage/leveldb/LOG", true},
      {"Default/Local Storage/leveldb/LOG.old", true},
      {"debug.log", false},
      {".log", false},
      {"Default/SingletonLock", false},
      {"Default/Preferences.tmp", false},
      {".brindlecrest-session", false},
      {"DumpStack.log.tmp.1", false},
      {"Default/Cookies", true},
      {"Default\\Cookies", true},
      {"Default/GPUPersistentCache", true},  // only the folder form is excluded
      {"runtimes/x", true},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot_includes(c.path), c.included) << c.path;
}

struct SnapshotTest : ::testing::Test {
  CasFixture f;
  fs::path src = f.tmp / "staging";
  fs::path dst = f.tmp / "restore";
  void SetUp() override { f.add_profile("p1"); }

  void activate(const StorageManifest& m) { f.activate("p1", m); }
  // The active manifest is what a snapshot of `dir` reading every file gives.
  void expect_what_a_full_read_gives(const fs::path& dir) {
    auto incremental = f.snapshots.load_active_manifest("p1");
    ASSERT_TRUE(incremental);
    ASSERT_TRUE(f.snapshots.create_snapshot("p1", dir, "", core::async::CancellationToken(), {.full_read = true}));
    auto full = f.snapshots.load_active_manifest("p1");
    ASSERT_TRUE(full);
    EXPECT_EQ(incremental->files, full->files);
    EXPECT_EQ(incremental->manifest_id, full->manifest_id);
  }
};

TEST_F(SnapshotTest, RestoreRebuildsTheFolderByteForByte) {
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"Default/Cookies", random_bytes(30000, 1)},
      {"Default/Local Storage/leveldb/000003.log", random_bytes(200, 2)},
      {"Local State", std::vector<std::uint8_t>{'{', '}'}},
      {"empty", {}},
      {"big/seven", random_bytes(7 * 20000, 3)},
      {"big/large", random_bytes(3 << 20, 4)},  // stored in parallel, restored the large way
      {"big/huge", random_bytes(9 << 20, 5)},   // more than 64 chunks
      {"dup/a", random_bytes(500000, 6)},
      {"dup/b", random_bytes(500000, 6)},
  };
  for (const auto& [rel, data] : files) write_file(src / rel, data);
  write_file(src / "Default/Cache/Cache_Data/data_0", std::string("cache"));
  write_file(src / "SingletonCookie", std::string("x"));
  fs::create_symlink(src / "Local State", src / "link-to-file");
  fs::create_symlink(src, src / "Default" / "loop");  // a cycle if followed
  fs::create_symlink("/etc", src / "escape");

  auto rec = f.snapshots.create_snapshot("p1", src, "note");
  ASSERT_TRUE(rec) << rec.error().display();
  EXPECT_EQ(f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"), rec->snapshot_id);
  EXPECT_EQ(rec->snapshot_id.size(), 36u);
  EXPECT_EQ(rec->snapshot_id[14], '4');
  auto manifest = f.snapshots.load_active_manifest("p1");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->files.size(), files.size());
  std::uint64_t total = 0;
  for (const auto& fe : manifest->files) total += fe.size;
  EXPECT_EQ(rec->total_uncompressed_bytes, total);

  write_file(dst / "stale", std::string("old"));
  fs::create_directories(f.tmp / "outside");
  write_file(f.tmp / "outside" / "keep", std::string("keep"));
  fs::create_symlink(f.tmp / "outside", dst / "old-link");
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));

  std::size_t restored = 0;
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    if (!e.is_regular_file()) continue;
    ++restored;
    std::string rel = fs::relative(e.path(), dst).generic_string();
    ASSERT_TRUE(files.contains(rel)) << rel;
    EXPECT_EQ(read_file(e.path()), files[rel]) << rel;
  }
  EXPECT_EQ(restored, files.size());
  EXPECT_TRUE(fs::exists(f.tmp / "outside" / "keep"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "old-link")));
}

TEST_F(SnapshotTest, UnchangedFolderGivesTheSameManifestIdAndNoNewChunks) {
  write_file(src / "a", random_bytes(100000, 9));
  write_file(src / "b" / "c", std::string("text"));
  auto one = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(one);
  std::size_t files_after_first = f.chunk_files();
  testing::LogCapture logs;
  auto two = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(two);
  EXPECT_EQ(one->manifest_id, two->manifest_id);
  EXPECT_NE(one->snapshot_id, two->snapshot_id);
  EXPECT_EQ(f.chunk_files(), files_after_first);
  bool saw_timings = false;
  for (const auto& e : logs.events()) {
    if (e.message != "Snapshot stage timings (read..write are summed over workers)") continue;
    saw_timings = true;
    EXPECT_EQ(e.fields.at(3), (std::pair<std::string, std::string>{"new_chunks", "0"}));
    // The rows' time, then the commit's, as the stages run.
    auto at = [&](std::string_view key) {
      return std::ranges::find_if(e.fields, [&](const auto& kv) { return kv.first == key; }) - e.fields.begin();
    };
    EXPECT_EQ(at("register_ms") + 1, at("commit_ms"));
    EXPECT_LT(at("commit_ms"), static_cast<std::ptrdiff_t>(e.fields.size()));
  }
  EXPECT_TRUE(saw_timings);
}

// Waits until every file now in `dir` was last changed long enough ago for its status to be
// kept (file times tick coarsely, so a file changed just now may change again unseen).
void let_settle(const fs::path& dir) {
  auto newest = fs::file_time_type::min();
  for (const auto& e : fs::recursive_directory_iterator(dir)) newest = std::max(newest, e.last_write_time());
  while (fs::file_time_type::clock::now() < newest + std::chrono::milliseconds(150)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::map<std::string, std::string> timing_fields(const testing::LogCapture& logs) {
  std::map<std::string, std::string> out;
  for (const auto& e : logs.events()) {
    if (e.message != "Snapshot stage timings (read..write are summed over workers)") continue;
    for (const auto& [k, v] : e.fields) out[k] = v;
  }
  return out;
}

// Files whose size, times and inode did not change keep the previous snapshot's entries without
// being read; a change that keeps the size and the modification time, or a new inode, is read.
// The manifest is what reading every file gives.
TEST_F(SnapshotTest, UnchangedFilesAreNotReadAgainAndTheManifestIsAFullReads) {
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"Default/Cookies", random_bytes(40000, 61)},
      {"Default/History", random_bytes(3 << 20, 62)},
      {"Local State", random_bytes(300, 63)},
      {"same-size", random_bytes(5000, 64)},
      {"replaced", random_bytes(7000, 65)},
      {"grows", random_bytes(100, 66)},
      {"empty", {}},
  };
  for (const auto& [rel, data] : files) write_file(src / rel, data);
  let_settle(src);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));

  // Same size and modification time, other bytes: only the change time tells.
  auto when = fs::last_write_time(src / "same-size");
  files["same-size"] = random_bytes(5000, 67);
  write_file(src / "same-size", files["same-size"]);
  fs::last_write_time(src / "same-size", when);
  // Same bytes and times in a new file.
  auto replaced_when = fs::last_write_time(src / "replaced");
  fs::copy_file(src / "replaced", src / "replaced.new");
  fs::rename(src / "replaced.new", src / "replaced");
  fs::last_write_time(src / "replaced", replaced_when);
  files["grows"].push_back(1);
  write_file(src / "grows", files["grows"]);
  let_settle(src);

  testing::LogCapture logs;
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto fields = timing_fields(logs);
  EXPECT_EQ(fields["reused_files"], "4");
  EXPECT_EQ(fields["chunks"], "3");  // one chunk each for the three files read
  expect_what_a_full_read_gives(src);

  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  for (const auto& [rel, data] : files) EXPECT_EQ(read_file(dst / rel), data) << rel;
}

// A folder just restored is not read again by its next snapshot: the restored files keep the
// entries they came from, unless changed since, even at once after the restore.
TEST_F(SnapshotTest, ARestoredFolderKeepsItsEntriesUnlessAFileChanges) {
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"Default/History", random_bytes(3 << 20, 71)},
      {"Default/Cookies", random_bytes(40000, 72)},
      {"Local State", random_bytes(300, 73)},
      {"Preferences", random_bytes(900, 74)},
      {"empty", {}},
  };
  for (const auto& [rel, data] : files) write_file(src / rel, data);
  let_settle(src);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  // Changed in place right after the restore, keeping its size.
  files["Preferences"] = random_bytes(900, 75);
  {
    std::fstream out(dst / "Preferences", std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(files["Preferences"].data()), 900);
  }
  let_settle(dst);

  testing::LogCapture logs;
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", dst, ""));
  auto fields = timing_fields(logs);
  EXPECT_EQ(fields["reused_files"], "4");
  EXPECT_EQ(fields["chunks"], "1");
  expect_what_a_full_read_gives(dst);

  fs::path again = f.tmp / "again";
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", again));
  for (const auto& [rel, data] : files) EXPECT_EQ(read_file(again / rel), data) << rel;
}

// Large files have their chunks stored by many workers at once, next to small files stored
// whole: every file must still get exactly its own chunks, in order, all in place on the disk.
TEST_F(SnapshotTest, EveryFileGetsItsChunksInOrderWhateverWorkerStoredThem) {
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"empty", {}},
      {"one", {7}},
      {"below", random_bytes((1 << 20) - 1, 31)},
      {"exactly", random_bytes(1 << 20, 32)},
      {"big/a", random_bytes(3 << 20, 33)},
      {"big/copy-of-a", random_bytes(3 << 20, 33)},
      {"big/b", random_bytes(9 << 20, 34)},
  };
  for (int i = 0; i < 40; ++i) files["small/" + std::to_string(i)] = random_bytes(1000 + 3000 * i, 100 + i);
  for (const auto& [rel, data] : files) write_file(src / rel, data);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto m = f.snapshots.load_active_manifest("p1");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->files.size(), files.size());
  for (const auto& fe : m->files) {
    SCOPED_TRACE(fe.relative_path);
    const auto& data = files.at(fe.relative_path);
    EXPECT_EQ(fe.size, data.size());
    StageCounters c;
    auto expected = f.cas.store_bytes(data, c);
    ASSERT_TRUE(expected);
    EXPECT_EQ(fe.chunks, *expected);
    for (const auto& ch : fe.chunks) EXPECT_TRUE(fs::exists(CasStore::chunk_path(f.cas.root(), ch.hash)));
  }
  EXPECT_EQ(f.temp_files(), 0u);

  // Again with one file changed: the chunks found in place and the new ones all have rows.
  write_file(src / "big/b", random_bytes(9 << 20, 35));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto next = f.snapshots.load_active_manifest("p1");
  ASSERT_TRUE(next);
  std::set<std::string> hashes;
  for (const auto& fe : next->files) {
    for (const auto& ch : fe.chunks) hashes.insert(ch.hash);
  }
  for (const auto& h : hashes) EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks WHERE hash = '" + h + "'"), 1) << h;
}

// A large file that grows while the workers read it in pieces is read again whole, while the
// other workers go on with the small files: what is stored is one read of it, a prefix of what
// it finally holds.
TEST_F(SnapshotTest, ALargeFileGrowingWhileItIsReadIsStoredAsOneRead) {
  auto initial = random_bytes(8 << 20, 51);
  write_file(src / "Default/History", initial);
  for (int i = 0; i < 600; ++i) write_file(src / "small" / std::to_string(i), random_bytes(1000, 1000 + i));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(src / "Default/History", std::ios::binary | std::ios::app);
    char piece[64];
    for (std::uint32_t n = 0; n < (1u << 20) && !stop.load(); ++n) {
      for (std::size_t k = 0; k < sizeof piece; ++k) piece[k] = static_cast<char>((n * 131 + k * 7) >> 3);
      out.write(piece, sizeof piece);
      out.flush();
    }
  });
  auto rec = f.snapshots.create_snapshot("p1", src, "");
  stop = true;
  writer.join();
  ASSERT_TRUE(rec) << rec.error().display();
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  auto stored = read_file(dst / "Default/History");
  auto now = read_file(src / "Default/History");
  ASSERT_GE(stored.size(), initial.size());
  ASSERT_LE(stored.size(), now.size());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), now.begin()));
}

// A creation that fails while storing leaves no temporary file and registers nothing; the
// previous snapshot stays active.
TEST_F(SnapshotTest, AFailedCreationLeavesNoTemporaryFiles) {
  write_file(src / "keep", std::string("kept"));
  auto before = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(before);
  auto rows_before = f.count("SELECT COUNT(*) FROM cas_chunks");
  auto blocked = random_bytes(5000, 41);
  write_file(src / "blocked", blocked);
  for (int i = 0; i < 20; ++i) write_file(src / "more" / std::to_string(i), random_bytes(20000 + i, 200 + i));
  write_file(src / "large", random_bytes(3 << 20, 42));
  // A file where the blocked chunk's folder has to go: that chunk cannot be written.
  write_file(f.cas.root() / core::sha256_hex(blocked).substr(0, 2), std::string("in the way"));

  auto failed = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StorageError::Kind::Io);
  EXPECT_EQ(f.temp_files(), 0u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), rows_before);
  EXPECT_EQ(f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"), before->snapshot_id);

  fs::remove(f.cas.root() / core::sha256_hex(blocked).substr(0, 2));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_EQ(read_file(dst / "blocked"), blocked);
}

TEST_F(SnapshotTest, EmptyAndMissingSourceFolders) {
  fs::create_directories(src);
  auto rec = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->manifest_id, core::sha256_hex(std::string_view()));
  EXPECT_EQ(rec->total_uncompressed_bytes, 0u);

  auto missing = f.snapshots.create_snapshot("p1", f.tmp / "nope", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Invalid path or directory: Staging dir does not exist: " + (f.tmp / "nope").string());
  EXPECT_EQ(f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"), rec->snapshot_id);
}

TEST_F(SnapshotTest, FourthSnapshotPrunesToThreeKeepingTheActiveOne) {
  write_file(src / "a", std::string("a"));
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    auto rec = f.snapshots.create_snapshot("p1", src, std::to_string(i));
    ASSERT_TRUE(rec);
    ids.push_back(rec->snapshot_id);
  }
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE profile_id = 'p1'"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshot_manifests"), 3);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots WHERE snapshot_id = '" + ids[0] + "'"), 0);
  EXPECT_EQ(f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"), ids[3]);
}

TEST_F(SnapshotTest, NoActiveSnapshotAndAMissingOneAreToldApart) {
  auto none = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Snapshot not found: No active snapshot for profile p1");
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(f.snapshots.restore_snapshot("nobody", dst).error().kind, StorageError::Kind::SnapshotNotFound);

  f.exec("UPDATE profiles SET active_snapshot_id = 'vanished' WHERE id = 'p1'");
  auto dangling = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, StorageError::Kind::DanglingActiveSnapshot);
  EXPECT_FALSE(fs::exists(dst));

  f.exec(
      "INSERT INTO snapshots (snapshot_id, profile_id, manifest_id, total_uncompressed_bytes, "
      "total_compressed_bytes, created_at) VALUES ('vanished', 'p1', 'm', 0, 0, 0)");
  auto bare = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "Corrupt stored record: The active snapshot of profile p1 has no manifest");
}

TEST_F(SnapshotTest, LinkInsideTheTargetOnTheWayIsRefusedBeforeAnythingIsRemoved) {
  fs::create_directories(f.tmp / "elsewhere");
  fs::create_directories(dst);
  fs::create_symlink(f.tmp / "elsewhere", dst / "Default");
  write_file(dst / "old", std::string("old"));
  StorageManifest m;
  m.files.push_back({"Default/Cookies", 0, 420, 0, {}});
  activate(m);
  auto r = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "Symlink traversal attempt detected in restore path: " + (fs::canonical(dst) / "Default").string());
  EXPECT_TRUE(fs::exists(dst / "old"));
  EXPECT_TRUE(fs::is_empty(f.tmp / "elsewhere"));
}

TEST_F(SnapshotTest, RefusedTargets) {
  StorageManifest m;
  activate(m);
  write_file(f.tmp / "a-file", std::string("x"));
  EXPECT_EQ(f.snapshots.restore_snapshot("p1", f.tmp / "a-file").error().kind, StorageError::Kind::Io);
  EXPECT_EQ(f.snapshots.restore_snapshot("p1", "").error().text, "Target directory cannot be empty");
  EXPECT_EQ(f.snapshots.restore_snapshot("p1", "/").error().text, "Cannot restore into filesystem root: /");
  for (fs::path t : {f.cas.root(), f.tmp.path(), f.cas.root() / "inner"}) {
    SCOPED_TRACE(t);
    auto r = f.snapshots.restore_snapshot("p1", t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("Restore target cannot overlap with CAS storage pool: ", 0), 0u);
  }
  // A name that only shares a text prefix with the store is fine.
  EXPECT_TRUE(f.snapshots.restore_snapshot("p1", f.tmp / "cas2"));
}

TEST_F(SnapshotTest, RestoreChecksChunksAndSkipsExcludedEntries) {
  write_file(src / "a", random_bytes(70000, 11));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto m = *f.snapshots.load_active_manifest("p1");
  m.files.push_back({"Default/SingletonLock", 0, 420, 0, {}});
  m.files.push_back({"Default/Cache/x", 0, 420, 0, {}});
  m.files.push_back({"./dot/b", 0, 420, 0, {}});
  activate(m);
  testing::LogCapture logs;
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_TRUE(fs::exists(dst / "dot" / "b"));
  EXPECT_FALSE(fs::exists(dst / "Default"));
  bool saw = false;
  for (const auto& e : logs.events()) {
    if (e.message == "Profile restored from snapshot") {
      saw = true;
      EXPECT_EQ(e.fields.at(3), (std::pair<std::string, std::string>{"skipped", "2"}));
    }
  }
  EXPECT_TRUE(saw);

  auto wrong = m;
  wrong.files[0].chunks[0].uncompressed_size += 1;
  wrong.files[0].size += 1;
  activate(wrong);
  EXPECT_EQ(f.snapshots.restore_snapshot("p1", dst).error().kind, StorageError::Kind::CorruptRecord);

  auto short_file = m;
  short_file.files[0].size += 5;
  activate(short_file);
  auto r = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Restored file size mismatch for a: expected 70005 bytes, found 70000 bytes");
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 01000000;
}

// A browser keeps its profile to its owner (cookies, saved logins, the key that seals them); a
// restore must not hand it to other users, nor take an executable's bits away.
TEST_F(SnapshotTest, FilesAndFoldersComeBackWithTheModesTheyWereSavedWith) {
  struct Entry {
    const char* path;
    bool folder;
    unsigned mode;
  } entries[] = {
      {"Default", true, 0700},
      {"Default/Cookies", false, 0600},
      {"Default/Login Data", false, 0600},
      {"Default/Preferences", false, 0644},
      {"Default/IndexedDB", true, 0700},  // empty
      {"Local State", false, 0600},
      {"bin", true, 0755},
      {"bin/helper", false, 0755},
      {"bin/readonly", false, 0444},
      {"shared", true, 0750},
      {"shared/empty", true, 0755},
      {"shared/note", false, 0640},
      {"locked", true, 0500},  // the owner keeps what restoring it takes
  };
  for (const Entry& e : entries) {
    if (e.folder) {
      fs::create_directories(src / e.path);
    } else {
      write_file(src / e.path, random_bytes(3000, e.mode));
    }
  }
  write_file(src / "Default" / "Cache" / "Cache_Data" / "data_0", std::string("cache"));
  for (const Entry& e : entries) fs::permissions(src / e.path, fs::perms(e.mode));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));

  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE("creation mask " + std::to_string(mask));
    fs::remove_all(dst);
    const mode_t before = ::umask(mask);
    auto restored = f.snapshots.restore_snapshot("p1", dst);
    ::umask(before);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(mode_of(dst), 0700u) << "a profile folder the restore makes";
    for (const Entry& e : entries) {
      EXPECT_EQ(mode_of(dst / e.path), e.folder ? (e.mode | 0700) : e.mode) << e.path;
    }
    EXPECT_FALSE(fs::exists(dst / "Default" / "Cache")) << "left out, folder and all";
  }
}

// Manifests of older builds hold 0644 for every file and no folders: what they restore is
// owner-only like everything in the data folder, and a file they list keeps its own mode in the
// next snapshot even when its entry is reused unread.
TEST_F(SnapshotTest, AnOlderManifestRestoresOwnerOnlyAndItsReusedEntriesTakeTheFilesModes) {
  write_file(src / "Default" / "Cookies", random_bytes(5000, 31));
  fs::permissions(src / "Default" / "Cookies", fs::perms(0600));
  fs::permissions(src / "Default", fs::perms(0700));
  let_settle(src);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto older = *f.snapshots.load_active_manifest("p1");
  ASSERT_TRUE(older.directories);
  older.directories.reset();
  for (FileEntry& e : older.files) e.permissions = 0644;

  // The source folder is unchanged since: its entry is reused, with the mode the file has.
  activate(older);
  {
    testing::LogCapture logs;
    ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
    bool reused = false;
    for (const auto& e : logs.events()) {
      if (e.message.starts_with("Snapshot stage timings")) reused = e.fields.back().second == "1";
    }
    EXPECT_TRUE(reused);
  }
  auto next = *f.snapshots.load_active_manifest("p1");
  ASSERT_EQ(next.files.size(), 1u);
  EXPECT_EQ(next.files[0].permissions, 0600u);

  activate(older);
  const mode_t before = ::umask(022);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  ::umask(before);
  EXPECT_EQ(mode_of(dst / "Default" / "Cookies"), 0600u);
  EXPECT_EQ(mode_of(dst / "Default"), 0700u);
}

}  // namespace
}  // namespace brindlecrest::storage::cas
