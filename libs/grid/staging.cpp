// Preparing a profile's staging folder before its browser starts, and saving the sessions that
// earlier runs left unsaved.
#include "grid/process_manager.hpp"

#include <algorithm>

#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "grid/process_manager_detail.hpp"
#include "platform/remove_dir.hpp"
#include "storage/cas/sanitizer.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::grid {
namespace fs = std::filesystem;
namespace async = core::async;
using detail::kTarget;
using storage::StorageError;

namespace {

std::string job_text(const async::JoinError& e) { return e.display(); }

}  // namespace

boost::asio::awaitable<void> ProcessManager::save_kept_aside_sessions(const std::string& profile_id,
                                                                      const fs::path& staging_dir) {
  const fs::path parent = staging_dir.parent_path();
  const std::string prefix = profile_id + ".unsaved-";
  auto list_job = async::spawn_blocking([parent, prefix] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->path().filename().string().starts_with(prefix) && it->is_directory(type_ec)) found.push_back(it->path());
    }
    // The UTC stamps sort in time order: the oldest session is saved first, the newest last.
    std::sort(found.begin(), found.end());
    return found;
  });
  auto listed = co_await list_job.join();
  if (!listed) co_return;
  for (const fs::path& kept : *listed) {
    auto saved = co_await snapshot_job(profile_id, kept, std::string(detail::kRecoveryNote));
    if (saved && *saved) {
      core::log::info(kTarget, "Saved a session that had been set aside",
                      {{"profile_id", profile_id}, {"kept_at", kept.string()}, {"snapshot_id", (*saved)->snapshot_id}});
      if (auto removed = co_await remove_dir_with_retry(kept); !removed) {
        core::log::warn(
            kTarget, "Failed to remove a saved session that had been set aside",
            {{"profile_id", profile_id}, {"path", kept.string()}, {"error", io_error_text(removed.error())}});
      }
    } else {
      const std::string error = !saved ? job_text(saved.error()) : saved->error().display();
      core::log::warn(kTarget, "Could not save a session that had been set aside; it stays for the next launch",
                      {{"profile_id", profile_id}, {"kept_at", kept.string()}, {"error", error}});
    }
  }
}

boost::asio::awaitable<void> ProcessManager::recover_unsaved_session(const std::string& profile_id,
                                                                     const fs::path& staging_dir,
                                                                     std::optional<std::string>& unkept) {
  auto saved = co_await snapshot_job(profile_id, staging_dir, std::string(detail::kRecoveryNote));
  if (saved && *saved) {
    core::log::info(kTarget, "Recovered a session that was never saved",
                    {{"profile_id", profile_id}, {"snapshot_id", (*saved)->snapshot_id}});
    co_return;
  }
  const std::string error = !saved ? job_text(saved.error()) : saved->error().display();
  const fs::path kept = staging_dir.parent_path() / kept_aside_name(profile_id, options_.wall_clock());
  auto rename_job = async::spawn_blocking([staging_dir, kept]() -> std::error_code {
    std::error_code ec;
    fs::rename(staging_dir, kept, ec);
    return ec;
  });
  auto renamed = co_await rename_job.join();
  const std::error_code rename_error = !renamed ? std::make_error_code(std::errc::interrupted) : *renamed;
  if (!rename_error) {
    core::log::warn(kTarget, "Could not save the unsaved session; kept its files aside",
                    {{"profile_id", profile_id}, {"error", error}, {"kept_at", kept.string()}});
    co_return;
  }
  const std::string rename_text = !renamed ? std::string("background task failed") : io_error_text(rename_error);
  core::log::warn(kTarget,
                  "Could not save the unsaved session nor keep it aside; the launch is refused and its files stay",
                  {{"profile_id", profile_id}, {"error", error}, {"rename_error", rename_text}});
  unkept = error + "; moving it aside failed: " + rename_text;
}

boost::asio::awaitable<core::Result<void, GridError>> ProcessManager::prepare_staging_dir(std::string profile_id,
                                                                                          fs::path staging_dir,
                                                                                          bool& keep_dir) {
  co_await save_kept_aside_sessions(profile_id, staging_dir);

  if (storage::cas::has_session_marker(staging_dir)) {
    std::optional<std::string> unkept;
    co_await recover_unsaved_session(profile_id, staging_dir, unkept);
    if (unkept) {
      keep_dir = true;
      co_return core::Err(GridError::unsaved_session_kept(profile_id, *unkept));
    }
  }

  auto snapshots = snapshots_;
  auto restore_job = async::spawn_blocking([snapshots, profile_id, staging_dir] {
    return snapshots->restore_snapshot(profile_id, staging_dir, core::async::CancellationToken{});
  });
  auto restored = co_await restore_job.join();
  bool empty = false;
  if (!restored) {
    const std::string j = job_text(restored.error());
    core::log::error(
        kTarget,
        "The snapshot restore task panicked or was cancelled; refusing to start the profile on an empty directory",
        {{"profile_id", profile_id}, {"error", j}});
    co_return core::Err(
        GridError::snapshot_restore(profile_id, StorageError::io("the restore task panicked or was cancelled: " + j)));
  }
  if (*restored) {
    core::log::debug(kTarget, "Snapshot restored into staging directory", {{"profile_id", profile_id}});
  } else if (restored->error().kind == StorageError::Kind::SnapshotNotFound) {
    core::log::debug(kTarget, "Profile has no saved snapshot; starting on an empty directory",
                     {{"profile_id", profile_id}});
    empty = true;
  } else {
    // A damaged or dangling active snapshot included: an empty folder would lose the profile's data.
    StorageError e = std::move(restored->error());
    core::log::error(kTarget,
                     "The profile's snapshot could not be restored; refusing to start it on an empty directory",
                     {{"profile_id", profile_id}, {"error", e.display()}});
    co_return core::Err(GridError::snapshot_restore(profile_id, std::move(e)));
  }

  if (empty) {
    auto mkdir_job = async::spawn_blocking([staging_dir]() -> std::error_code {
      auto made = platform::create_owner_only_dirs(staging_dir);
      return made ? std::error_code() : made.error().io;
    });
    auto created = co_await mkdir_job.join();
    if (!created)
      co_return core::Err(GridError::process(profile_id, GridError::IoKind::Other, "background task failed"));
    if (*created) co_return core::Err(GridError::io(profile_id, *created));
  }

  auto locks_job = async::spawn_blocking([staging_dir] { return storage::cas::remove_residual_locks(staging_dir); });
  auto cleaned = co_await locks_job.join();
  if (!cleaned) {
    core::log::warn(kTarget, "Task join error while cleaning staging locks",
                    {{"profile_id", profile_id}, {"error", job_text(cleaned.error())}});
  } else if (!*cleaned) {
    core::log::warn(kTarget, "Failed to clean residual staging lock files",
                    {{"profile_id", profile_id}, {"error", io_error_text(cleaned->error())}});
  }

  if (auto marked = storage::cas::write_session_marker(staging_dir); !marked) {
    core::log::warn(kTarget,
                    "Could not mark the staging directory as in use; an unsaved session could not be recovered",
                    {{"profile_id", profile_id}, {"error", io_error_text(marked.error())}});
  }
  co_return core::Ok;
}

}  // namespace brindlecrest::grid
