/*
 * Checks how chunks reach the disk and come back: deduplication, repair of damaged files, batches,
 * concurrent writers, the chunk rows in SQLite, the ordered worker map and the cross-process lock.
 * Each store test builds its own CasFixture, so tests share no files or rows. They put bytes
 * through the store, sometimes change its files directly, then judge the outcome by the files on
 * disk, the StageCounters given to a call and the error returned. Putting a chunk and registering
 * its row are separate steps, and the repair checks depend on which of them has run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <chrono>
#include <atomic>

#include "cas_fixture.hpp"
#include "core/crypto.hpp"
#include "storage/cas/codec.hpp"
#include "storage/cas/database_source.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {
namespace {

using testing::CasFixture;
using testing::random_bytes;

TEST(ChunkStore, StoringTheSameBytesTwiceWritesOneFile) {
  CasFixture f;
  testing::LogCapture logs;
  auto data = random_bytes(40000, 1);
  // Each put gets its own counters, so the second call's zero new chunks is not hidden by the
  // first call's one.
  StageCounters c1, c2;
  auto a = f.cas.put_chunk(data, c1);
  ASSERT_TRUE(a);
  auto b = f.cas.put_chunk(data, c2);
  ASSERT_TRUE(b);
  EXPECT_EQ(f.chunk_files(), 1u);
  EXPECT_EQ(c1.new_chunks.load(), 1u);
  EXPECT_EQ(c2.new_chunks.load(), 0u);
  EXPECT_EQ(b->compressed_size, a->compressed_size);
  EXPECT_EQ(a->hash, core::sha256_hex(data));
  EXPECT_TRUE(logs.has("CAS Chunk deduplicated (skipped write)"));
  fs::path p = CasStore::chunk_path(f.cas.root(), a->hash);
  EXPECT_EQ(p, f.cas.root() / a->hash.substr(0, 2) / a->hash.substr(2, 2) / (a->hash + ".zst"));
  // A name too short for the two folder levels is placed directly under the root.
  EXPECT_EQ(CasStore::chunk_path(f.cas.root(), "abc"), f.cas.root() / "abc.zst");
}

// The cutter gives no spans for empty input, yet store_bytes returns one ref of size 0, which is
// fetched like any other chunk.
TEST(ChunkStore, EmptyBufferIsOneEmptyChunk) {
  CasFixture f;
  StageCounters c;
  auto refs = f.cas.store_bytes({}, c);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ((*refs)[0].uncompressed_size, 0u);
  auto back = f.cas.fetch_chunk((*refs)[0], c);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(ChunkStore, LeftoverTempFileIsNotAStoredChunk) {
  CasFixture f;
  auto data = random_bytes(5000, 2);
  std::string h = core::sha256_hex(data);
  fs::path final_path = CasStore::chunk_path(f.cas.root(), h);
  fs::create_directories(final_path.parent_path());
  // replace_extension swaps ".zst" for ".99-0.tmp", so the leftover sits beside the final name
  // without taking it. The put must ignore it and count the chunk as new.
  testing::write_file(fs::path(final_path).replace_extension("99-0.tmp"), std::string("partial"));
  StageCounters c;
  ASSERT_TRUE(f.cas.put_chunk(data, c));
  EXPECT_EQ(c.new_chunks.load(), 1u);
  EXPECT_TRUE(fs::exists(final_path));
}

TEST(ChunkStore, ConcurrentPutsOfOneChunkAllSucceedWithOneFile) {
  CasFixture f;
  auto data = random_bytes(200000, 3);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  StageCounters c;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (f.cas.put_chunk(data, c)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(f.chunk_files(), 1u);
  for (const auto& e : fs::recursive_directory_iterator(f.cas.root())) EXPECT_NE(e.path().extension(), ".tmp");
  StageCounters r;
  // The ref is built by hand with 0 as its last field: the hash and the size of 200000 bytes are
  // enough to read the chunk back.
  auto back = f.cas.fetch_chunk({core::sha256_hex(data), 0, 200000, 0}, r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
}

// The steps share one chunk file and each overwrites the last one's damage, so their order
// matters. The first leaves the file whole and changes only the ref.
TEST(ChunkStore, ReadFailuresNameTheirCause) {
  CasFixture f;
  auto data = random_bytes(30000, 4);
  StageCounters c;
  auto ref = f.cas.put_chunk(data, c);
  ASSERT_TRUE(ref);
  fs::path p = CasStore::chunk_path(f.cas.root(), ref->hash);

  // Too small a size in the manifest: the one-call decode fails, the stream decode succeeds.
  auto small = *ref;
  small.uncompressed_size -= 1;
  auto r1 = f.cas.fetch_chunk(small, c);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind, StorageError::Kind::CorruptRecord);
  EXPECT_EQ(r1.error().text, "chunk " + ref->hash + " is 30000 bytes, its manifest entry says 29999");

  // Content of another chunk under this name.
  auto other = random_bytes(100, 5);
  // This is a valid frame of 100 bytes under a ref that says 30000, so both hash and size are
  // wrong. The expected error is the checksum one, which means the hash is judged before the size.
  auto frame = compress_chunk(other, 3);
  ASSERT_TRUE(frame);
  testing::write_file(p, *frame);
  auto r2 = f.cas.fetch_chunk(*ref, c);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, StorageError::Kind::ChecksumMismatch);
  EXPECT_EQ(r2.error().hash, ref->hash);
  EXPECT_EQ(r2.error().actual, core::sha256_hex(other));

  testing::write_file(p, std::string("not zstd"));
  EXPECT_EQ(f.cas.fetch_chunk(*ref, c).error().kind, StorageError::Kind::Zstd);

  // With the file gone and no row naming a pack, the error's text is the bare hash, without the
  // sentence the size error has.
  fs::remove(p);
  auto r4 = f.cas.fetch_chunk(*ref, c);
  EXPECT_EQ(r4.error().kind, StorageError::Kind::ChunkNotFound);
  EXPECT_EQ(r4.error().text, ref->hash);
}

TEST(ChunkStore, DamagedExistingChunkIsRewrittenInsteadOfTrusted) {
  CasFixture f;
  auto data = random_bytes(50000, 6);
  StageCounters c;
  auto ref = f.cas.put_chunk(data, c);
  ASSERT_TRUE(ref);
  fs::path p = CasStore::chunk_path(f.cas.root(), ref->hash);

  // Without a row: the content is checked.
  testing::write_file(p, std::string("torn"));
  StageCounters c2;
  ASSERT_TRUE(f.cas.put_chunk(data, c2));
  // Replacing a damaged file counts as a new chunk, which is how the test tells a rewrite from a
  // deduplicated put.
  EXPECT_EQ(c2.new_chunks.load(), 1u);
  EXPECT_TRUE(f.cas.fetch_chunk(*ref, c2));

  // With a row: the size is checked against it.
  FileEntry fe{"x", data.size(), 420, 0, {*ref}};
  ASSERT_TRUE(f.db.register_cas_chunks({fe}));
  auto full = testing::read_file(p);
  full.resize(full.size() - 1);
  testing::write_file(p, full);
  StageCounters c3;
  ASSERT_TRUE(f.cas.put_chunk(data, c3));
  EXPECT_EQ(c3.new_chunks.load(), 1u);
  EXPECT_TRUE(f.cas.fetch_chunk(*ref, c3));
}

// A creation's chunk files take their names only once they are all on the disk, so nothing
// that names a chunk can see a partial one; a batch given up leaves nothing behind.
TEST(ChunkStore, BatchedChunksTakeTheirNamesOnlyWhenPutInPlace) {
  // Loose chunks give each chunk a file of its own, which the counts of .zst and .tmp files below
  // rely on.
  CasFixture f(testing::kLooseChunks);
  auto a = random_bytes(40000, 21), b = random_bytes(60000, 22);
  StageCounters c;
  {
    // The batch lives only in this block. Leaving it without put_in_place destroys the batch, and
    // its temporary file must go with it.
    auto dropped = ChunkBatch::open(f.cas);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(f.cas.put_chunk(a, c, dropped->get()));
    EXPECT_EQ(f.chunk_files(), 0u);
    EXPECT_EQ(f.temp_files(), 1u);
  }
  EXPECT_EQ(f.temp_files(), 0u);

  auto batch = ChunkBatch::open(f.cas);
  ASSERT_TRUE(batch);
  StageCounters c2;
  auto ra = f.cas.put_chunk(a, c2, batch->get());
  auto rb = f.cas.put_chunk(b, c2, batch->get());
  auto again = f.cas.put_chunk(a, c2, batch->get());  // a repeat within the batch writes nothing
  ASSERT_TRUE(ra && rb && again);
  EXPECT_EQ(again->compressed_size, ra->compressed_size);
  // Three puts but two distinct contents. Chunk a counts as new again here because the dropped
  // batch left nothing of it in the store.
  EXPECT_EQ(c2.new_chunks.load(), 2u);
  EXPECT_EQ(f.chunk_files(), 0u);
  ASSERT_TRUE(f.cas.put_in_place(**batch));
  // By now both files have their final names, so destroying the batch must not take them away.
  batch->reset();
  EXPECT_EQ(f.chunk_files(), 2u);
  EXPECT_EQ(f.temp_files(), 0u);
  for (const auto& [ref, data] : {std::pair{*ra, a}, std::pair{*rb, b}}) {
    auto back = f.cas.fetch_chunk(ref, c2);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    EXPECT_EQ(fs::file_size(CasStore::chunk_path(f.cas.root(), ref.hash)), ref.compressed_size);
  }

  // A damaged file with a row is rewritten by a batch too; it keeps its old bytes until then.
  FileEntry fe{"x", a.size(), 420, 0, {*ra}};
  ASSERT_TRUE(f.db.register_cas_chunks({fe}));
  fs::path p = CasStore::chunk_path(f.cas.root(), ra->hash);
  testing::write_file(p, std::string("torn"));
  auto fix = ChunkBatch::open(f.cas);
  ASSERT_TRUE(fix);
  StageCounters c3;
  ASSERT_TRUE(f.cas.put_chunk(a, c3, fix->get()));
  EXPECT_EQ(c3.new_chunks.load(), 1u);
  // Still the 4 bytes of "torn": the replacement is written, but waits for put_in_place.
  EXPECT_EQ(fs::file_size(p), 4u);
  ASSERT_TRUE(f.cas.put_in_place(**fix));
  EXPECT_TRUE(f.cas.fetch_chunk(*ra, c3));
}

// Workers that meet the same new chunk at once: one writes it, the others wait for its size.
TEST(ChunkStore, ConcurrentPutsOfOneChunkIntoABatchWriteItOnce) {
  CasFixture f(testing::kLooseChunks);
  auto data = random_bytes(200000, 23);
  auto batch = ChunkBatch::open(f.cas);
  ASSERT_TRUE(batch);
  StageCounters c;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock. A failed put leaves 0
  // there.
  std::vector<std::uint32_t> sizes(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto r = f.cas.put_chunk(data, c, batch->get());
      sizes[i] = r ? r->compressed_size : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.new_chunks.load(), 1u);
  // Together these two checks show that every put succeeded: one failure would make a 0 differ
  // from the rest, and if all failed the second check would catch it.
  for (auto s : sizes) EXPECT_EQ(s, sizes[0]);
  EXPECT_GT(sizes[0], 0u);
  ASSERT_TRUE(f.cas.put_in_place(**batch));
  EXPECT_EQ(f.chunk_files(), 1u);
}

// The buffers are 1 MiB and one byte less, so they differ only at the very end.
TEST(ChunkStore, LargeAndSmallBuffersGiveTheSameChunks) {
  CasFixture f;
  auto data = random_bytes(1048576, 8);
  StageCounters c;
  auto parallel = f.cas.store_bytes(data, c);
  auto serial = f.cas.store_bytes(std::span(data).first(1048575), c);
  ASSERT_TRUE(parallel);
  ASSERT_TRUE(serial);
  ASSERT_EQ(parallel->size(), serial->size());
  // The last chunk is left out because the shorter buffer lacks its final byte, which changes that
  // chunk's size and hash.
  for (std::size_t i = 0; i + 1 < parallel->size(); ++i) EXPECT_EQ((*parallel)[i], (*serial)[i]);
  std::uint64_t off = 0;
  for (const auto& r : *parallel) {
    EXPECT_EQ(r.offset, off);
    off += r.uncompressed_size;
  }
  EXPECT_EQ(off, data.size());
}

TEST(ChunkStore, RegisteringKnownChunksInsertsNothing) {
  CasFixture f;
  // The file names h1 twice, so its three refs make two rows.
  FileEntry a{"a", 3, 420, 0, {{"h1", 0, 1, 1}, {"h2", 1, 2, 2}, {"h1", 3, 1, 1}}};
  auto first = f.db.register_cas_chunks({a});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 2u);
  // The value 5 marks the existing rows: if registering again replaced them, the count of marked
  // rows would fall below 2.
  f.exec("UPDATE cas_chunks SET created_at = 5");
  auto again = f.db.register_cas_chunks({a});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks WHERE created_at = 5"), 2);
  auto stats = f.cas.stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_chunks, 2);
  // Each distinct chunk is counted once: 1 + 2 = 3 bytes, not the 4 that the three refs add up to.
  EXPECT_EQ(stats->uncompressed_bytes, 3);
}

// A snapshot's new chunk rows and the snapshot are one commit: rows never land without it.
TEST(ChunkStore, ChunkRowsAreCommittedWithTheirSnapshotOrNotAtAll) {
  CasFixture f;
  FileEntry a{"a", 3, 420, 0, {{"h1", 0, 1, 1}, {"h2", 1, 2, 2}}};
  const std::vector<const FileEntry*> files{&a};
  auto blob = SnapshotDb::encode_manifest(StorageManifest{});
  ASSERT_TRUE(blob);
  // No profile "nobody" exists, so recording fails. Neither table may keep a row from the attempt,
  // although the chunk entries themselves are valid.
  SnapshotRecord unknown_profile{"s0", "nobody", "m0", "", 1, 3, 3};
  EXPECT_FALSE(f.db.record_encoded_snapshot(unknown_profile, *blob, files, nullptr, nullptr));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM snapshots"), 0);

  f.add_profile("p1");
  SnapshotRecord ok{"s1", "p1", "m1", "", 1, 3, 3};
  ASSERT_TRUE(f.db.record_encoded_snapshot(ok, *blob, files, nullptr, nullptr));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM cas_chunks"), 2);
  // Recording a snapshot also makes it the profile's active one.
  EXPECT_EQ(f.text("SELECT active_snapshot_id FROM profiles WHERE id = 'p1'"), "s1");
}

TEST(ParallelMap, KeepsOrderAndReportsTheFirstFailure) {
  std::vector<int> items(1000);
  for (int i = 0; i < 1000; ++i) items[i] = i;
  auto ok = parallel_map(items, [](const int& i) -> Result<int> { return i * 2; });
  ASSERT_TRUE(ok);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ((*ok)[i], i * 2);
  // Items after the failing one wait for it, so a slow scheduler (TSan) cannot let the other
  // workers drain the list before the failure is seen.
  std::atomic<int> ran{0};
  std::atomic<bool> failed{false};
  auto bad = parallel_map(items, [&](const int& i) -> Result<int> {
    ++ran;
    if (i == 10) {
      failed.store(true);
      return core::Err(StorageError::io("boom"));
    }
    // Items before 10 run freely. Later ones wait for the failure and then pause, which gives the
    // map time to stop handing out work, so fewer than 1000 items run.
    if (i > 10) {
      while (!failed.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return i;
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "boom");
  EXPECT_LT(ran.load(), 1000);
  // An exception in a worker must come back as an error with a fixed text; the exception's own "x"
  // is not passed on.
  auto thrown = parallel_map(items, [](const int& i) -> Result<int> {
    if (i == 3) throw std::runtime_error("x");
    return i;
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text, "A snapshot worker thread panicked");
}

// The lock under the store folder is what keeps a second process (the tool server) from
// collecting chunks this one is writing.
TEST(ChunkStore, WritersHoldTheCrossProcessLockAgainstCollection) {
  CasFixture f;
  fs::path lock = f.cas.root() / ".lock";
  // fcntl locks belong to a process and never conflict within it, so the question has to be asked
  // from a forked child. The child's exit code carries the answer, and its exit drops any lock it
  // took.
  auto other_process_can_collect = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(lock.c_str(), O_RDWR);
      // The zeroed start and length make the lock cover the whole file. A write lock conflicts
      // with shared and exclusive holders alike.
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      // F_SETLK fails at once instead of waiting. _exit skips the cleanup handlers the child
      // copied from the test process.
      _exit(fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(other_process_can_collect());
  {
    auto reg = f.cas.begin_snapshot();
    ASSERT_TRUE(reg);
    EXPECT_FALSE(other_process_can_collect());
    // A collection in this process does not wait for its own writers.
    ASSERT_TRUE(f.cas.collect_garbage(true, 0));
    // Closing any descriptor of a file drops all of a process's ordinary fcntl locks on it. A
    // collection that opened and closed the lock file itself could thus release the writer's lock,
    // and this second check would show it.
    EXPECT_FALSE(other_process_can_collect());
  }
  EXPECT_TRUE(other_process_can_collect());
}

}  // namespace
}  // namespace brindlecrest::storage::cas
