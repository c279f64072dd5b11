#include "storage/cas/cas_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "storage/cas/shared_root.hpp"
#include "storage/log.hpp"

namespace fs = std::filesystem;

namespace brindlecrest::storage::cas {

using Clock = std::chrono::steady_clock;

namespace {

// The process id in a temporary chunk or pack file's name ("<name>.<pid>-<counter>.tmp"), or
// nullopt for any other name.
std::optional<pid_t> temporary_chunk_pid(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !name.ends_with(".tmp") ||
      !(is_chunk_name(name.substr(0, dot)) || CasStore::is_pack_name(name.substr(0, dot)))) {
    return std::nullopt;
  }
  if (name.size() < dot + 1 + 4) return std::nullopt;
  std::string_view mid = name.substr(dot + 1, name.size() - dot - 1 - 4);
  auto dash = mid.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == mid.size()) return std::nullopt;
  auto digits = [](std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(mid.substr(0, dash)) || !digits(mid.substr(dash + 1)) || dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(mid.substr(0, dash))));
}

}  // namespace

Result<CasGcReport> CasStore::collect_garbage(bool dry_run, std::uint64_t grace_period_mins,
                                              const GcHooks& hooks) const {
  auto start = Clock::now();
  {
    std::lock_guard lock(shared_->mu);
    ++shared_->active_collections;
  }
  {
    std::lock_guard lock(shared_->lock_mu);
    if (shared_->collectors == 0) {
      auto locked = shared_->set_lock(F_WRLCK);
      if (!locked) {
        shared_->end_registration(true);
        return core::Err(std::move(locked).error());
      }
    }
    ++shared_->collectors;
  }
  struct End {
    SharedRoot* r;
    ~End() {
      {
        std::lock_guard lock(r->lock_mu);
        if (r->collectors > 0) --r->collectors;
        if (r->collectors == 0) (void)r->set_lock(r->writers > 0 ? F_RDLCK : F_UNLCK);
      }
      r->end_registration(true);
    }
  } end{shared_.get()};

  auto referenced = TRY(db_.referenced_chunk_hashes());
  if (hooks.after_referenced) hooks.after_referenced();
  CasGcReport report;
  report.dry_run = dry_run;
  report.unreadable_manifests = referenced.unreadable_manifests;
  bool may_delete = !dry_run && referenced.unreadable_manifests == 0;
  if (!dry_run && !may_delete) {
    core::log::warn(kCasTarget, "CAS garbage collection removed nothing: some snapshot manifests are unreadable",
                    {{"count", referenced.unreadable_manifests}});
  }
  auto now = fs::file_time_type::clock::now();
  // A file stored before the database was made, which the database has no row of, was stored for
  // another database: one that was lost and that this one, made empty in its place, replaced.
  // Only that database could tell whether its snapshots still need the file.
  const auto db_made = TRY(db_.created_at());
  std::optional<ChunkRowReader> rows;
  std::uint64_t unknown_bytes = 0;
  auto stored_before_db = [&](const fs::path& p) {
    if (!db_made) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < *db_made;
  };
  auto unknown_chunk = [&](const fs::path& p, const std::string& name) -> Result<bool> {
    if (!stored_before_db(p)) return false;
    if (!rows) rows.emplace(db_);
    return !TRY(rows->find(name)).has_value();
  };

  // Links are never followed: a link to a folder outside the store, or back into it, is skipped.
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(root_, ec))) {
    fs::recursive_directory_iterator it(root_, fs::directory_options::none, ec), endit;
    if (ec) return core::Err(StorageError::io(ec));
    for (; it != endit; it.increment(ec)) {
      if (ec) return core::Err(StorageError::io(ec));
      auto st = it->symlink_status(ec);
      if (ec) return core::Err(StorageError::io(ec));
      if (fs::is_regular_file(st)) files.push_back(it->path());
    }
    if (ec) return core::Err(StorageError::io(ec));
  }

  std::vector<std::string> removed;
  std::uint64_t temp_removed = 0, temp_bytes = 0;
  // Room is made once per collection: what it frees is then enough for the rest.
  bool room_made = false;
  auto make_room = [&] {
    if (room_made || !hooks.make_room) return false;
    room_made = true;
    return hooks.make_room();
  };
  const std::uint64_t grace_seconds = grace_period_mins * 60;
  // The age of a file by its last write, or nullopt when unknown or in the future.
  auto age_of = [&](const fs::path& p) -> std::optional<std::uint64_t> {
    auto mtime = fs::last_write_time(p, ec);
    if (ec || now < mtime) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count());
  };
  for (const fs::path& p : files) {
    if (p.extension() == ".tmp") {
      // A chunk file a creation was writing when it was killed. The creations of other processes
      // cannot be running (they wait for this collection); this process's own may be.
      auto pid = temporary_chunk_pid(p.filename().string());
      if (dry_run || !pid || (*pid == ::getpid() && shared_->active_snapshots_now() > 0)) continue;
      if (grace_seconds != 0) {
        auto age = age_of(p);
        if (!age || *age < grace_seconds) continue;
      }
      std::uint64_t size = fs::file_size(p, ec);
      if (::unlink(p.c_str()) == 0) {
        ++temp_removed;
        temp_bytes += ec ? 0 : size;
      }
      continue;
    }
    if (p.extension() != ".zst") continue;
    ++report.total_chunks_scanned;
    std::string name = p.stem().string();
    if (!core::is_valid_utf8(name)) continue;
    if (referenced.hashes.contains(name)) {
      ++report.active_chunks;
      continue;
    }
    if (grace_seconds != 0) {
      if (auto age = age_of(p); age && *age < grace_seconds) {
        ++report.active_chunks;
        continue;
      }
    }
    std::uint64_t size = fs::file_size(p, ec);
    if (ec) size = 0;
    if (TRY(unknown_chunk(p, name))) {
      ++report.active_chunks;
      ++report.unknown_to_database;
      unknown_bytes += size;
      continue;
    }
    if (dry_run) {
      ++report.reclaimed_chunks;
      report.reclaimed_bytes += size;
      continue;
    }
    if (!may_delete) {
      ++report.active_chunks;
      continue;
    }
    std::lock_guard lock(shared_->mu);
    if (shared_->hashes.contains(name)) {
      ++report.active_chunks;
      continue;
    }
    if (::unlink(p.c_str()) == 0) {
      removed.push_back(name);
      ++report.reclaimed_chunks;
      report.reclaimed_bytes += size;
    } else {
      core::log::warn(kCasTarget, "Failed to remove orphaned CAS chunk file during GC",
                      {{"path", p.string()}, {"error", std::error_code(errno, std::generic_category()).message()}});
    }
  }
  // Packs: one is removed with its rows once none of its chunks is referenced; a pack without
  // rows (its creation was killed or failed before registering them) goes too. A pack a
  // creation is still writing or registering is left alone.
  auto packed_rows = TRY(db_.packed_chunks());
  std::unordered_map<std::string, std::vector<const std::string*>> by_pack;
  for (const auto& [hash, at] : packed_rows) by_pack[at.pack].push_back(&hash);
  for (const fs::path& p : files) {
    if (p.extension() != ".pack") continue;
    std::string name = p.stem().string();
    if (!is_pack_name(name)) continue;
    const auto& hashes = by_pack[name];
    report.total_chunks_scanned += hashes.size();
    bool live =
        std::any_of(hashes.begin(), hashes.end(), [&](const std::string* h) { return referenced.hashes.contains(*h); });
    if (!live && grace_seconds != 0) {
      if (auto age = age_of(p); !age || *age < grace_seconds) live = true;
    }
    if (live || (!dry_run && !may_delete)) {
      report.active_chunks += hashes.size();
      continue;
    }
    std::uint64_t size = fs::file_size(p, ec);
    if (ec) size = 0;
    if (hashes.empty() && stored_before_db(p)) {
      ++report.unknown_to_database;
      unknown_bytes += size;
      continue;
    }
    if (dry_run) {
      report.reclaimed_chunks += hashes.size();
      report.reclaimed_bytes += size;
      continue;
    }
    std::lock_guard lock(shared_->mu);
    if (shared_->packs.contains(name) ||
        std::any_of(hashes.begin(), hashes.end(), [&](const std::string* h) { return shared_->hashes.contains(*h); })) {
      report.active_chunks += hashes.size();
      continue;
    }
    // The rows go first: a pack without rows is removed by the next collection if this one
    // stops between the two.
    auto rows = db_.delete_pack_rows(name);
    if (!rows && rows.error().no_space() && make_room()) rows = db_.delete_pack_rows(name);
    if (!rows) {
      core::log::warn(kCasTarget, "Failed to unregister a CAS pack during GC",
                      {{"pack", name}, {"error", rows.error().display()}});
      continue;
    }
    if (::unlink(p.c_str()) == 0) {
      report.reclaimed_chunks += hashes.size();
      report.reclaimed_bytes += size;
    } else {
      core::log::warn(kCasTarget, "Failed to remove an orphaned CAS pack during GC",
                      {{"path", p.string()}, {"error", std::error_code(errno, std::generic_category()).message()}});
    }
  }
  if (rows) rows->close();
  if (report.unknown_to_database > 0) {
    core::log::warn(kCasTarget,
                    "CAS garbage collection kept chunk files stored before the database was made, which it does not "
                    "know; they belong to a database that was lost",
                    {{"count", report.unknown_to_database}, {"bytes", unknown_bytes}});
  }
  if (temp_removed > 0) {
    core::log::info(kCasTarget, "Removed temporary chunk files left by interrupted snapshots",
                    {{"count", temp_removed}, {"bytes", temp_bytes}});
  }
  if (!removed.empty()) {
    auto del = db_.delete_cas_chunks(removed);
    if (!del && del.error().no_space() && make_room()) del = db_.delete_cas_chunks(removed);
    if (!del) {
      core::log::warn(kCasTarget, "Failed to batch unregister CAS chunks from database during GC",
                      {{"error", del.error().display()}, {"count", removed.size()}});
    }
  }
  report.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return report;
}

}  // namespace brindlecrest::storage::cas
