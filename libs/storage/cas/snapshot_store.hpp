#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/cas/cas_store.hpp"
#include "storage/cas/db.hpp"
#include "storage/error.hpp"
#include "storage/cas/manifest.hpp"

namespace brindlecrest::storage::cas {

// What the process manager holds to save and restore a profile's browser folder.
class SnapshotStorage {
 public:
  virtual ~SnapshotStorage() = default;
  virtual Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& source_dir,
                                                 const std::string& note) = 0;
  virtual Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target) = 0;
  virtual Result<StorageManifest> load_active_manifest(const std::string& profile_id) = 0;
};

// False for caches, crash dumps, metrics, lock files, temporary files and the session marker.
bool snapshot_includes(std::string_view relative_path);

class SnapshotStore final : public SnapshotStorage {
 public:
  SnapshotStore(CasStore cas, SnapshotDb database) : cas_(std::move(cas)), database_(std::move(database)) {}

  // Saves `source_dir` as the profile's new active snapshot and prunes its older ones. Links in
  // the folder are not followed. On failure the previous active snapshot stays active; chunk
  // files already written are left for garbage collection.
  Result<SnapshotRecord> create_snapshot(const std::string& profile_id, const std::filesystem::path& source_dir,
                                         const std::string& note) override;
  // Replaces the contents of `target` with the profile's active snapshot. Every manifest path is
  // checked before anything is removed; a failure later on leaves the target partly written.
  Result<void> restore_snapshot(const std::string& profile_id, const std::filesystem::path& target) override;
  Result<StorageManifest> load_active_manifest(const std::string& profile_id) override {
    return database_.load_active_manifest(profile_id);
  }

  const CasStore& cas() const { return cas_; }

 private:
  CasStore cas_;
  SnapshotDb database_;
};

}  // namespace brindlecrest::storage::cas
