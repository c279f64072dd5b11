#include "app/profile_provisioner.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <system_error>

#include "app/lease_heartbeat.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "platform/path_component.hpp"
#include "storage/lease_repo.hpp"
#include "storage/profile_repo.hpp"
#include "platform/owner_only.hpp"

namespace brindlecrest::app {

namespace async = core::async;
namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> b{};
  core::secure_random_or_abort(b);
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

std::string random_suffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> b{};
  core::secure_random_or_abort(b);
  std::string out;
  for (auto byte : b) out += kChars[byte % kChars.size()];
  return out;
}

void release_lease(const storage::Database& db, const std::string& profile_id, const std::string& run_id,
                   std::int64_t generation) {
  auto r = storage::LeaseRepository(db).release_profile_lease(profile_id, run_id, generation);
  if (!r) {
    const std::string error = r.error().display();
    core::log::warn(kProvisionerTarget, "Failed to release profile lease during handle drop",
                    {{"profile_id", profile_id}, {"error", error}});
  }
}

}  // namespace

storage::ProfileRecord ephemeral_profile_record(std::uint64_t seed, std::int64_t now_secs) {
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kScreens{
      {{1920, 1080}, {2560, 1440}, {1366, 768}, {1536, 864}}};
  static constexpr std::array<std::uint32_t, 4> kCores{4, 8, 12, 16};
  static constexpr std::array<std::uint32_t, 3> kMemory{8, 16, 32};
  const std::string n = std::to_string(seed);
  storage::ProfileRecord p;
  p.id = "ephemeral-" + n;
  p.name = "Ephemeral Profile " + n;
  p.group_id = "ephemeral";
  p.tags = {"ephemeral"};
  p.created_at = now_secs;
  p.updated_at = now_secs;
  proto::FingerprintConfig f;
  f.user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 "
      "Safari/537.36";
  f.os_platform = "Win32";
  f.screen_width = kScreens[seed % 4].first;
  f.screen_height = kScreens[seed % 4].second;
  f.device_scale_factor = 1;
  f.hardware_concurrency = kCores[(seed >> 2) % 4];
  f.device_memory_gb = kMemory[(seed >> 3) % 3];
  f.webgl_vendor = "Google Inc. (NVIDIA)";
  f.webgl_renderer = "ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 (0x00002504) Direct3D11 vs_5_0 ps_5_0, D3D11)";
  f.audio_seed = "seed_" + n;
  f.webrtc_policy = "disable_non_proxied_udp";
  f.timezone_id = "America/New_York";
  f.locale = "en-US";
  f.languages = {"en-US", "en"};
  f.do_not_track = false;
  p.fingerprint = std::move(f);
  return p;
}

ProvisionedProfile::ProvisionedProfile(ProvisionedProfile&& o) noexcept
    : profile_id_(std::move(o.profile_id_)),
      profile_(std::move(o.profile_)),
      user_data_dir_(std::move(o.user_data_dir_)),
      lease_(std::move(o.lease_)),
      owns_dir_(std::exchange(o.owns_dir_, false)) {
  o.lease_.reset();
}

ProvisionedProfile::~ProvisionedProfile() {
  if (lease_) {
    auto lease = std::move(*lease_);
    lease_.reset();
    lease.heartbeat->request_stop();
    auto* rt = async::Runtime::current();
    if (rt && rt->on_worker_thread()) {
      // A worker must not block on the heartbeat it may itself have to run.
      auto id = profile_id_;
      rt->spawn_fn([lease = std::move(lease), id]() -> awaitable<void> {
          const std::int64_t generation = co_await lease.heartbeat->stop();
          auto job = async::spawn_blocking(
              [db = lease.database, id, run = lease.run_id, generation] { release_lease(db, id, run, generation); });
          (void)co_await job.join();
        }).detach();
    } else {
      release_lease(lease.database, profile_id_, lease.run_id, lease.heartbeat->stop_blocking());
    }
  }
  if (owns_dir_) {
    std::error_code ec;
    fs::remove_all(user_data_dir_, ec);
  }
}

std::optional<std::int64_t> ProvisionedProfile::lease_generation() const {
  if (!lease_) return std::nullopt;
  return lease_->heartbeat->generation();
}

std::optional<RunServiceError> ProvisionedProfile::lease_failure() const {
  if (!lease_) return std::nullopt;
  return lease_->heartbeat->failure();
}

awaitable<void> ProvisionedProfile::release() {
  if (!lease_) co_return;
  auto lease = std::move(*lease_);
  lease_.reset();
  const std::int64_t generation = co_await lease.heartbeat->stop();
  auto job = async::spawn_blocking([db = lease.database, id = profile_id_, run = lease.run_id, generation] {
    release_lease(db, id, run, generation);
  });
  (void)co_await job.join();
}

RunResult<ProvisionedProfile> ProfileProvisioner::provision_ephemeral(std::optional<std::uint64_t> seed) const {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return core::Err(RunServiceError::internal("Failed to create ephemeral tempdir: " + ec.message()));
  fs::path dir;
  for (int attempt = 0;; ++attempt) {
    dir = tmp / ("brindlecrest_ephemeral_" + random_suffix());
    // The browser's data of a run: its owner's alone, in a folder others share.
    if (::mkdir(dir.c_str(), platform::kOwnerOnlyFolderMode) == 0) break;
    ec = platform::last_os_error();
    if (ec != std::errc::file_exists || attempt >= 16) {
      return core::Err(RunServiceError::internal("Failed to create ephemeral tempdir: " + ec.message()));
    }
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The clock alone gives two profiles made in the same tick the same id and identity.
  const std::uint64_t s = seed.value_or(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^ random_u64());
  ProvisionedProfile out;
  out.profile_ = ephemeral_profile_record(s, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  out.profile_id_ = out.profile_.id;
  out.user_data_dir_ = dir;
  out.owns_dir_ = true;
  return out;
}

awaitable<RunResult<ProvisionedProfile>> ProfileProvisioner::provision_persistent(
    std::string profile_id, std::string run_id, std::uint64_t lease_ttl_secs,
    std::chrono::milliseconds heartbeat_interval) const {
  if (auto ok = platform::validate_path_component(profile_id, "profile_id"); !ok)
    co_return core::Err(RunServiceError::sandbox(ok.error().display()));
  struct Taken {
    storage::ProfileLeaseRow lease;
    storage::ProfileRecord profile;
    fs::path dir;
  };
  auto job = async::spawn_blocking(
      [db = database_, root = persistent_profiles_dir_, profile_id, run_id, lease_ttl_secs]() -> RunResult<Taken> {
        storage::LeaseRepository leases(db);
        auto lease = leases.acquire_profile_lease(profile_id, run_id, lease_ttl_secs);
        if (!lease) return core::Err(RunServiceError(lease.error()));
        // Nothing after the lease may leave it held for a run that never got the profile.
        auto give_back = [&] { (void)leases.release_profile_lease(profile_id, run_id, lease->generation); };
        auto profile = storage::ProfileRepository(db).get_profile(profile_id);
        if (!profile) {
          give_back();
          return core::Err(RunServiceError(profile.error()));
        }
        fs::path dir = root / profile_id;
        if (auto made = platform::create_owner_only_dirs(dir); !made) {
          give_back();
          return core::Err(RunServiceError::internal("Failed to create persistent profile data directory " +
                                                     dir.string() + ": " + made.error().io.message()));
        }
        return Taken{std::move(lease).value(), std::move(profile).value(), std::move(dir)};
      });
  auto joined = co_await job.join();
  if (!joined)
    co_return core::Err(
        RunServiceError::internal("Join error during provision_persistent: " + joined.error().display()));
  if (!*joined) co_return core::Err(joined->error());
  Taken taken = std::move(joined->value());
  ProvisionedProfile out;
  out.profile_id_ = profile_id;
  out.profile_ = std::move(taken.profile);
  out.user_data_dir_ = std::move(taken.dir);
  out.lease_ = ProvisionedProfile::Lease{
      database_, run_id,
      LeaseHeartbeat::start(database_, LeaseHeartbeat::Options{profile_id, run_id, taken.lease.generation,
                                                               lease_ttl_secs, heartbeat_interval})};
  co_return out;
}

}  // namespace brindlecrest::app
