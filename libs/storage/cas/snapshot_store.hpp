#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <string_view>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/db.hpp"
#include "storage/error.hpp"
#include "storage/cas/manifest.hpp"

namespace brindlecrest::core::async {
class CancellationToken;
}

namespace brindlecrest::storage::cas {

struct SnapshotOptions {
  // Reads every file again instead of reusing the previous snapshot's entries for the files
  // whose size, times and inode are unchanged.
  bool full_read = false;
  // Test seam: runs once the folder is listed, before any file is read.
  std::function<void()> after_walk;
};

// What the process manager holds to save and restore a profile's browser folder. Both jobs
// check `cancel` between pieces of work and stop with Cancelled once it is cancelled; a
// cancelled creation stores nothing, a cancelled restore leaves the target partly written.
class SnapshotStorage {
 public:
  virtual ~SnapshotStorage() = default;
  virtual Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& source_dir,
                                                 const std::string& note, const core::async::CancellationToken& cancel,
                                                 const SnapshotOptions& options) = 0;
  virtual Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target,
                                        const core::async::CancellationToken& cancel) = 0;
  virtual Result<StorageManifest> load_active_manifest(const std::string& profile_id) = 0;
};

// False for caches, crash dumps, metrics, lock files, temporary files and the session marker.
bool snapshot_includes(std::string_view relative_path);

class SnapshotStore final : public SnapshotStorage {
 public:
  SnapshotStore(CasStore cas, SnapshotDb database) : cas_(std::move(cas)), database_(std::move(database)) {}

  // Saves `source_dir` as the profile's new active snapshot and prunes its older ones. Links in
  // the folder are not followed; a file that vanishes before it is read is left out with a
  // warning. Files unchanged since the active snapshot (size, times, inode) keep its entries
  // unless `options.full_read`. On failure the previous active snapshot stays active; chunk
  // files already written are left for garbage collection.
  Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& source_dir,
                                         const std::string& note, const core::async::CancellationToken& cancel,
                                         const SnapshotOptions& options) override;
  // Never cancelled, reusing unchanged files.
  Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& source_dir,
                                         const std::string& note);
  // Replaces the contents of `target` with the profile's active snapshot. Every manifest path
  // and chunk name is checked before anything is removed, and the session marker goes first, so
  // that a restore that dies midway never leaves a folder that looks like an unsaved session; a
  // failure later on leaves the target partly written.
  Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target,
                                const core::async::CancellationToken& cancel) override;
  Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target);
  Result<StorageManifest> load_active_manifest(const std::string& profile_id) override {
    return database_.load_active_manifest(profile_id);
  }

  const CasStore& cas() const { return cas_; }

 private:
  struct FileStatus {
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
  };
  // What the last restore of a profile left in its folder: each file's status as written, by its
  // index in the restored snapshot's manifest. Kept in memory for the profile's next snapshot,
  // which then reads only the files changed since; after a restart that snapshot reads all.
  struct RestoredFolder {
    std::string snapshot_id;
    std::vector<std::optional<FileStatus>> files;
  };
  struct Restores {
    std::mutex mu;
    std::unordered_map<std::string, RestoredFolder> by_profile;
  };
  // Gives `manifest`, the profile's active one, the statuses its last restore left, if that
  // restore was of this snapshot.
  void apply_restored(const std::string& profile_id, const std::string& snapshot_id, StorageManifest& manifest);

  CasStore cas_;
  SnapshotDb database_;
  std::shared_ptr<Restores> restores_ = std::make_shared<Restores>();
};

}  // namespace brindlecrest::storage::cas
