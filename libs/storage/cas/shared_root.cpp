#include "storage/cas/shared_root.hpp"

#include <atomic>
#include <map>

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

namespace {

std::mutex g_roots_mu;
std::map<fs::path, std::weak_ptr<SharedRoot>> g_roots;
std::atomic<std::uint64_t> g_tmp_counter{0};

}  // namespace

Result<std::shared_ptr<SharedRoot>> shared_root_for(const fs::path& canonical) {
  std::lock_guard lock(g_roots_mu);
  auto it = g_roots.find(canonical);
  if (it != g_roots.end()) {
    if (auto live = it->second.lock()) return live;
  }
  auto shared = std::make_shared<SharedRoot>();
  fs::path lock_path = canonical / ".lock";
  shared->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnlyFile);
  if (shared->fd < 0) return core::Err(StorageError::io(std::error_code(errno, std::generic_category())));
  g_roots[canonical] = shared;
  return shared;
}

std::uint64_t next_temporary_number() { return g_tmp_counter.fetch_add(1); }

SnapshotRegistration::~SnapshotRegistration() {
  if (!root_) return;
  root_->end_registration(false);
  std::lock_guard lock(root_->lock_mu);
  if (root_->writers > 0) --root_->writers;
  if (root_->writers == 0 && root_->collectors == 0) (void)root_->set_lock(F_UNLCK);
}

Result<SnapshotRegistration> CasStore::begin_snapshot() const {
  {
    std::lock_guard lock(shared_->lock_mu);
    if (shared_->writers == 0 && shared_->collectors == 0) RETURN_IF_ERROR(shared_->set_lock(F_RDLCK));
    ++shared_->writers;
  }
  std::lock_guard lock(shared_->mu);
  ++shared_->active_snapshots;
  return SnapshotRegistration(shared_);
}

void CasStore::protect(const std::vector<std::string>& hashes) const {
  if (hashes.empty()) return;
  std::lock_guard lock(shared_->mu);
  if (shared_->active_snapshots == 0) return;
  shared_->hashes.insert(hashes.begin(), hashes.end());
}

}  // namespace brindlecrest::storage::cas
