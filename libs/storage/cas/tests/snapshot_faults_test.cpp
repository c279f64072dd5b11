// Damaged chunks, hostile names, damaged manifests and files that go away while a snapshot runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include "cas_fixture.hpp"
#include "core/async/cancellation.hpp"
#include "core/utf8.hpp"
#include "storage/cas/codec.hpp"
#include "storage/cas/posix_io.hpp"
#include "storage/cas/sanitizer.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

struct FaultsFixture {
  explicit FaultsFixture(CasSettings settings) : f(settings) { f.add_profile("p1"); }
  CasFixture f;
  fs::path src = f.tmp / "staging";
  fs::path dst = f.tmp / "restore";

  StorageManifest active() { return *f.snapshots.load_active_manifest("p1"); }
  std::string active_id() { return f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"); }
  void activate(const StorageManifest& m) { f.activate("p1", m); }
  fs::path chunk_file(const std::string& hash) { return CasStore::chunk_path(f.cas.root(), hash); }
  // Rewrites a chunk's frame, in its own file or in its pack, with other bytes of the same length.
  void damage_keeping_size(const std::string& hash) {
    if (auto packed = f.packed_at(hash)) {
      auto pack = read_file(packed->first);
      auto other = *compress_chunk(random_bytes(packed->second.length * 4, 999), 3);
      std::copy_n(other.begin(), packed->second.length,
                  pack.begin() + static_cast<std::ptrdiff_t>(packed->second.offset));
      write_file(packed->first, pack);
      return;
    }
    fs::path p = chunk_file(hash);
    auto frame = read_file(p);
    auto other = *compress_chunk(random_bytes(frame.size() * 4, 999), 3);
    other.resize(frame.size());
    write_file(p, other);
  }
};

// Chunks in files of their own, the layout damaged files are easiest to lay out in.
struct SnapshotFaults : ::testing::Test, FaultsFixture {
  SnapshotFaults() : FaultsFixture(testing::kLooseChunks) {}
};

// The same faults in both layouts: chunks in files of their own, and chunks in packs.
struct ChunkDamage : ::testing::TestWithParam<bool>, FaultsFixture {
  ChunkDamage() : FaultsFixture(GetParam() ? CasSettings{} : testing::kLooseChunks) {}
  const char* rewritten_message() const {
    return GetParam() ? "Damaged or missing packed CAS chunk stored again" : "Damaged CAS chunk file rewritten";
  }
};
INSTANTIATE_TEST_SUITE_P(Layouts, ChunkDamage, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Packed" : "OneFileEach"; });

// A chunk damaged without changing its size is not reused when the same bytes are saved again:
// it is checked, written again from the source, and every snapshot naming it restores.
TEST_P(ChunkDamage, ADamagedChunkIsWrittenAgainFromTheSource) {
  auto data = random_bytes(30000, 1);
  write_file(src / "a", data);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  std::string hash = active().files.at(0).chunks.at(0).hash;
  damage_keeping_size(hash);

  write_file(src / "copy-of-a", data);  // the same bytes, read now
  testing::LogCapture logs;
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  EXPECT_TRUE(logs.has(rewritten_message()));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_EQ(read_file(dst / "a"), data);
  EXPECT_EQ(read_file(dst / "copy-of-a"), data);
}

// An unchanged file is not read again, so a damage to its chunk is found by reading the store:
// a restore or a check of every chunk records it, and the next snapshot reads that file again.
TEST_P(ChunkDamage, AChunkFoundDamagedMakesTheNextSnapshotReadItsFileAgain) {
  auto data = random_bytes(30000, 2);
  write_file(src / "a", data);
  write_file(src / "b", random_bytes(20000, 3));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  std::string hash =
      active().files.at(0).relative_path == "a" ? active().files[0].chunks[0].hash : active().files[1].chunks[0].hash;
  damage_keeping_size(hash);

  auto restore = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(restore);
  EXPECT_NE(restore.error().display().find(hash), std::string::npos);
  EXPECT_NE(restore.error().display().find(active_id()), std::string::npos);
  EXPECT_TRUE(f.cas.damaged_chunks().contains(hash));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  EXPECT_FALSE(f.cas.damaged_chunks().contains(hash));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_EQ(read_file(dst / "a"), data);

  damage_keeping_size(hash);
  auto found = f.cas.find_damaged_chunks();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 1u);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_EQ(read_file(dst / "a"), data);
}

// A stored chunk that nothing changed since its row vouched for it is reused without a read, also
// when it was written, registered and met again within one second; a chunk read back and found
// intact (an older build's row, registered in the second of its write) vouches from then on; a
// change after either is read and caught.
TEST_P(ChunkDamage, AChunkUnchangedSinceItsRowIsReusedWithoutARead) {
  auto data = random_bytes(10000, 4);  // one chunk
  write_file(src / "a", data);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  ASSERT_EQ(active().files.at(0).chunks.size(), 1u);
  const std::string hash = active().files[0].chunks[0].hash;
  const std::string row = " FROM cas_chunks WHERE hash = '" + hash + "'";
  auto packed = f.packed_at(hash);
  const fs::path file = packed ? packed->first : chunk_file(hash);
  auto changed_ns = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return ns_of(st.st_ctim);
  };
  // Saves the same bytes under a new name; answers how many stored chunks were read back.
  int copies = 0;
  auto checked_when_saved_again = [&] {
    write_file(src / ("copy-" + std::to_string(++copies)), data);
    testing::LogCapture logs;
    EXPECT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
    for (const auto& e : logs.events()) {
      if (!e.message.starts_with("Snapshot stage timings")) continue;
      for (const auto& [key, value] : e.fields) {
        if (key == "checked_chunks") return std::stoi(value);
      }
    }
    ADD_FAILURE() << "no stage timings";
    return -1;
  };

  const std::int64_t written = changed_ns();
  ASSERT_FALSE(f.text("SELECT registered_ns" + row).empty());
  // Equal times may hide a change within the same clock tick, so they are read.
  EXPECT_EQ(checked_when_saved_again(), written < f.count("SELECT registered_ns" + row) ? 0 : 1);

  f.exec("UPDATE cas_chunks SET registered_ns = NULL, created_at = " + std::to_string(written / 1'000'000'000) +
         " WHERE hash = '" + hash + "'");
  // Until a file changed now gets a later time than the chunk's file (a bounded wait).
  const fs::path probe = f.tmp / "clock-probe";
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the file system's clock does not move";
    write_file(probe, std::string("x"));
    struct stat st {};
    ASSERT_EQ(::stat(probe.c_str(), &st), 0);
    if (ns_of(st.st_ctim) > written) break;
  }
  EXPECT_EQ(checked_when_saved_again(), 1);
  EXPECT_EQ(checked_when_saved_again(), 0);

  damage_keeping_size(hash);
  EXPECT_EQ(checked_when_saved_again(), 1);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_EQ(read_file(dst / "a"), data);
}

// Names that are hostile but legal on this host come back byte for byte, side by side.
TEST_F(SnapshotFaults, HostileButLegalNamesRoundTripByteExact) {
  const std::vector<std::string> names = {
      "x\xff",
      "x\xfe",
      "back\\slash.txt",
      "back/slash.txt",
      "Dpkg::BuildTypes.3perl.gz",
      "C:",
      "a:b",
      "\\\\server\\share",
      "..\\..\\up",
      "new\nline",
      "-leading-dash",
      "--",
      std::string(255, 'n'),
      "dir\xc3\x28/inside",
      "caf\xc3\xa9",
  };
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (std::size_t i = 0; i < names.size(); ++i) files[names[i]] = random_bytes(100 + i, 10 + i);
  for (const auto& [name, data] : files) write_file(src / name, data);
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  write_file(dst / "old", std::string("old"));
  auto r = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_TRUE(r) << r.error().display();

  std::map<std::string, std::vector<std::uint8_t>> back;
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    if (e.is_regular_file()) back[e.path().lexically_relative(dst).string()] = read_file(e.path());
  }
  EXPECT_EQ(back, files);
  // The manifest keeps a readable form of every name; only names that are not UTF-8 need more.
  for (const FileEntry& fe : active().files) {
    EXPECT_EQ(fe.path_hex.has_value(), core::utf8_lossy(*fe.path_bytes()) != *fe.path_bytes()) << fe.relative_path;
  }
}

// A manifest written before names were kept byte-exact still restores, and one whose escape
// form is damaged is refused before anything changes.
TEST_F(SnapshotFaults, OlderManifestsReadAndDamagedEscapesAreRefused) {
  write_file(src / "f", random_bytes(500, 4));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  auto m = active();
  FileEntry older = m.files.at(0);
  older.relative_path = "Default/Preferences";
  older.inode.reset();
  older.modified_ns.reset();
  older.changed_ns.reset();
  FileEntry escaped = m.files.at(0);
  escaped.set_path("raw\x80name");
  m.files = {older, escaped};
  std::string text = m.to_json();
  EXPECT_NE(text.find("\"path_hex\":\"726177806e616d65\""), std::string::npos);
  EXPECT_EQ(text.find("path_hex"), text.rfind("path_hex"));  // only the name that needs it
  activate(m);
  ASSERT_TRUE(f.snapshots.restore_snapshot("p1", dst));
  EXPECT_TRUE(fs::exists(dst / "Default/Preferences"));
  EXPECT_TRUE(fs::exists(dst / "raw\x80name"));

  for (std::string bad : {"zz", "7", "2f6574632f706173737764" /* "/etc/passwd" */}) {
    SCOPED_TRACE(bad);
    auto forged = m;
    forged.files[1].path_hex = bad;
    activate(forged);
    auto r = f.snapshots.restore_snapshot("p1", dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::InvalidPath);
    EXPECT_TRUE(fs::exists(dst / "Default/Preferences"));
  }
}

// Paths that could leave the target are refused, whatever else the manifest holds; what looks
// like a drive or a share elsewhere is an ordinary name here.
TEST_F(SnapshotFaults, ManifestPathsThatEscapeAreRefusedBeforeAnythingChanges) {
  write_file(dst / "old", std::string("old"));
  for (std::string bad : {"/abs", "a/../b", "..", "./..", "a/b/../../..", "", "/"}) {
    SCOPED_TRACE(bad);
    StorageManifest m;
    m.files.push_back({"fine", 0, 420, 0, {}});
    m.files.push_back({bad, 0, 420, 0, {}});
    activate(m);
    auto r = f.snapshots.restore_snapshot("p1", dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Invalid path or directory: Path traversal attempt detected in snapshot manifest: " + bad);
    EXPECT_EQ(read_file(dst / "old").size(), 3u);
  }
  StorageManifest twice;
  twice.files.push_back({"a/b", 0, 420, 0, {}});
  twice.files.push_back({"a//./b", 0, 420, 0, {}});
  activate(twice);
  auto r = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::CorruptRecord);
  EXPECT_EQ(read_file(dst / "old").size(), 3u);
}

// A chunk name from a manifest becomes a path only in the hash form.
TEST_F(SnapshotFaults, ChunkNamesAreAcceptedOnlyInTheHashForm) {
  write_file(dst / "old", std::string("old"));
  fs::create_directories(f.tmp / "outside");
  const std::string upper(64, 'A');
  for (const std::string& name : std::vector<std::string>{"/etc/shadow", "../../outside/x", "ab", upper,
                                                          std::string(63, 'a'), std::string(65, 'a')}) {
    SCOPED_TRACE(name);
    StorageManifest m;
    m.files.push_back({"f", 1, 420, 0, {ChunkRef{name, 0, 1, 1}}});
    activate(m);
    auto r = f.snapshots.restore_snapshot("p1", dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::CorruptRecord);
    EXPECT_NE(r.error().text.find(name), std::string::npos);
    EXPECT_EQ(read_file(dst / "old").size(), 3u);
    StageCounters c;
    EXPECT_EQ(CasStore::read_chunk(f.cas.root(), name, 1, c).error().kind, StorageError::Kind::CorruptRecord);
  }
}

// A chunk that cannot be read names itself, the file being restored and the snapshot.
TEST_F(SnapshotFaults, RestoreErrorsNameTheChunkTheFileAndTheSnapshot) {
  write_file(src / "Default/Cookies", random_bytes(30000, 5));
  ASSERT_TRUE(f.snapshots.create_snapshot("p1", src, ""));
  const std::string hash = active().files.at(0).chunks.at(0).hash;
  const std::string id = active_id();
  auto frame = read_file(chunk_file(hash));

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    StorageError::Kind kind;
  } cases[] = {
      {"truncated", std::vector<std::uint8_t>(frame.begin(), frame.begin() + frame.size() / 2),
       StorageError::Kind::Zstd},
      {"garbled", std::vector<std::uint8_t>(frame.size(), 0x5a), StorageError::Kind::Zstd},
      {"other content", *compress_chunk(random_bytes(30000, 6), 3), StorageError::Kind::ChecksumMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(chunk_file(hash), c.bytes);
    auto r = f.snapshots.restore_snapshot("p1", dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    std::string text = r.error().display();
    EXPECT_NE(text.find(hash), std::string::npos) << text;
    EXPECT_NE(text.find("Default/Cookies"), std::string::npos) << text;
    EXPECT_NE(text.find(id), std::string::npos) << text;
  }
  fs::remove(chunk_file(hash));
  auto missing = f.snapshots.restore_snapshot("p1", dst);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Chunk not found in CAS pool: " + hash + " (in Default/Cookies of snapshot " + id + ")");
}

// A file a browser removes between the listing and the reading is left out with a warning.
TEST_F(SnapshotFaults, AFileThatVanishesBeforeItIsReadIsLeftOut) {
  write_file(src / "kept", random_bytes(2000, 7));
  write_file(src / "Default/tmp-journal", random_bytes(3000, 8));
  write_file(src / "big", random_bytes(3 << 20, 9));
  SnapshotOptions options;
  options.after_walk = [&] {
    fs::remove(src / "Default/tmp-journal");
    fs::remove(src / "big");
  };
  testing::LogCapture logs;
  auto rec = f.snapshots.create_snapshot("p1", src, "", core::async::CancellationToken(), options);
  ASSERT_TRUE(rec) << rec.error().display();
  auto m = active();
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].relative_path, "kept");
  std::vector<std::string> warned;
  for (const auto& e : logs.events()) {
    if (e.message == "Snapshot source file vanished before it was read; left out") {
      for (const auto& [k, v] : e.fields) {
        if (k == "path") warned.push_back(fs::path(v).filename().string());
      }
    }
  }
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned, (std::vector<std::string>{"big", "tmp-journal"}));
}

// A creation or restore whose token is cancelled stops with Cancelled and commits nothing.
TEST_F(SnapshotFaults, CancelledJobsStop) {
  write_file(src / "a", random_bytes(3000, 10));
  auto first = f.snapshots.create_snapshot("p1", src, "");
  ASSERT_TRUE(first);
  core::async::CancellationToken cancel;
  SnapshotOptions options;
  options.after_walk = [&] { cancel.cancel(); };
  write_file(src / "b", random_bytes(3000, 11));
  auto r = f.snapshots.create_snapshot("p1", src, "", cancel, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StorageError::Kind::Cancelled);
  EXPECT_EQ(active_id(), first->snapshot_id);
  EXPECT_EQ(f.temp_files(), 0u);

  auto restore = f.snapshots.restore_snapshot("p1", dst, cancel);
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().kind, StorageError::Kind::Cancelled);
}

}  // namespace
}  // namespace brindlecrest::storage::cas
