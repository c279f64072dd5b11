/*
 * Reads back the stored chunks, both loose .zst files and packed ones, and records those that fail
 * to read correctly as marker files in the store's "damaged" folder. find_damaged_chunks makes one
 * pass over the files and one over the pack locations from the database, adding both to one count.
 * The marker names carry the result further: mark_damaged creates one, clear_damaged removes it,
 * and damaged_chunks lists those present.
 */
#include "storage/cas/cas_store.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <tuple>

#include "storage/cas/posix_io.hpp"
#include "platform/owner_only.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

Result<std::uint64_t> CasStore::find_damaged_chunks() const {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root_, fs::directory_options::none, ec), end;
  if (ec) return core::Err(StorageError::io(root_.string(), ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return core::Err(StorageError::io(root_.string(), ec));
    if (it->path().extension() == ".zst" && it->symlink_status(ec).type() == fs::file_type::regular) {
      files.push_back(it->path());
    }
  }
  // Callbacks may run on several threads, hence the atomic. Relaxed adds suffice because the total
  // is read after parallel_map has returned.
  std::atomic<std::uint64_t> damaged{0};
  auto checked = parallel_map(files, [&](const fs::path& p) -> Result<int> {
    std::string name = p.stem().string();
    if (!is_chunk_name(name)) return 0;
    StageCounters c;
    auto bytes = read_chunk(root_, name, 0, c);
    // An Io error means the bytes could not be judged, so the chunk is neither marked nor counted;
    // other errors count as damage.
    if (!bytes && bytes.error().kind != StorageError::Kind::Io) {
      mark_damaged(name);
      damaged.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  });
  if (!checked) return core::Err(std::move(checked).error());
  // The packed chunks, read pack by pack in the order they lie.
  std::vector<std::pair<std::string, PackedAt>> packed;
  for (auto& [hash, at] : TRY(db_.packed_chunks())) packed.emplace_back(hash, at);
  std::sort(packed.begin(), packed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.pack, a.second.offset) < std::tie(b.second.pack, b.second.offset);
  });
  PackReader packs(root_);
  auto checked_packed = parallel_map(packed, [&](const std::pair<std::string, PackedAt>& p) -> Result<int> {
    StageCounters c;
    auto bytes = packs.read(p.first, p.second, 0, c);
    if (!bytes && bytes.error().kind != StorageError::Kind::Io) {
      mark_damaged(p.first);
      damaged.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  });
  if (!checked_packed) return core::Err(std::move(checked_packed).error());
  return damaged.load();
}

fs::path CasStore::damaged_marker(std::string_view name) const { return root_ / "damaged" / std::string(name); }

void CasStore::mark_damaged(const std::string& name) const {
  if (!is_chunk_name(name)) return;
  (void)platform::create_owner_only_dirs(root_ / "damaged");  // a failure leaves no marker
  // The name alone is the record, so nothing is written to the file, and without O_EXCL marking a
  // chunk twice succeeds.
  OwnedFd fd(::open(damaged_marker(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnlyFile));
}

void CasStore::clear_damaged(const std::string& name) const { ::unlink(damaged_marker(name).c_str()); }

HashSet CasStore::damaged_chunks() const {
  HashSet out;
  DIR* d = ::opendir((root_ / "damaged").c_str());
  // A folder that cannot be opened, as when no chunk was ever marked, gives an empty set.
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (is_chunk_name(e->d_name)) out.insert(e->d_name);
  }
  ::closedir(d);
  return out;
}

}  // namespace brindlecrest::storage::cas
