#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <fstream>

#include "app/lease_heartbeat.hpp"
#include "app/profile_provisioner.hpp"
#include "app/tests/run_fixture.hpp"
#include "core/log/capture.hpp"
#include "storage/lease_repo.hpp"

namespace brindlecrest::app {
namespace {

using boost::asio::awaitable;
using testing::RunsEnv;
namespace fs = std::filesystem;

TEST(EphemeralProfile, IdentityFollowsTheSeed) {
  struct Case {
    std::uint64_t seed;
    std::uint32_t width, height, cores, memory;
  } cases[] = {
      {5, 2560, 1440, 8, 8},
      {0, 1920, 1080, 4, 8},
      {8, 1920, 1080, 12, 16},
      {15, 1536, 864, 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto p = ephemeral_profile_record(c.seed, 1700000000);
    const std::string n = std::to_string(c.seed);
    EXPECT_EQ(p.id, "ephemeral-" + n);
    EXPECT_EQ(p.name, "Ephemeral Profile " + n);
    EXPECT_EQ(p.group_id, "ephemeral");
    EXPECT_EQ(p.tags, std::vector<std::string>{"ephemeral"});
    ASSERT_TRUE(p.fingerprint);
    EXPECT_EQ(p.fingerprint->screen_width, c.width);
    EXPECT_EQ(p.fingerprint->screen_height, c.height);
    EXPECT_EQ(p.fingerprint->hardware_concurrency, c.cores);
    EXPECT_EQ(p.fingerprint->device_memory_gb, c.memory);
    EXPECT_EQ(p.fingerprint->audio_seed, "seed_" + n);
    EXPECT_EQ(p.fingerprint->languages, (std::vector<std::string>{"en-US", "en"}));
  }
}

TEST(EphemeralProfile, FolderIsItsOwnAndGoesWithTheProfile) {
  testing::AppDb store;
  ProfileProvisioner provisioner(store.db, store.dir / "persistent_profiles");
  fs::path first_dir;
  {
    auto a = provisioner.provision_ephemeral();
    auto b = provisioner.provision_ephemeral();
    ASSERT_TRUE(a && b);
    // Without a seed, two profiles made together still differ.
    EXPECT_NE(a->profile_id(), b->profile_id());
    EXPECT_NE(a->user_data_dir(), b->user_data_dir());
    EXPECT_TRUE(a->user_data_dir().filename().string().starts_with("brindlecrest_ephemeral_"));
    EXPECT_FALSE(a->lease_generation());
    first_dir = a->user_data_dir();
    std::ofstream(first_dir / "Cookies") << "x";
  }
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM profile_leases"), 0);
}

TEST(LeaseHeartbeat, RenewsAtAFractionOfTheLifetime) {
  EXPECT_EQ(heartbeat_interval(60), std::chrono::milliseconds(20000));
  // Half of one second would renew just as the lease lapses.
  EXPECT_LT(heartbeat_interval(1), std::chrono::milliseconds(1000));
  EXPECT_GT(heartbeat_interval(0), std::chrono::milliseconds(0));
}

struct ProvisionerEnv : RunsEnv {
  ProfileProvisioner provisioner{store.db, store.dir / "persistent_profiles"};
  ProvisionerEnv() { save_profile("p1"); }

  RunResult<ProvisionedProfile> take(const std::string& profile, const std::string& run,
                                     std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    auto r = runtime.block_on(provisioner.provision_persistent(profile, run, 30, interval));
    if (!r) return core::Err(RunServiceError::task_join(r.error()));
    return std::move(r).value();
  }
  std::int64_t stored_generation() const { return lease_generation("p1"); }
  std::string owner() const { return lease_owner("p1"); }
};

TEST(PersistentProfile, HeldUnderALeaseThatTheHeartbeatRenewsAndReleaseGivesBack) {
  ProvisionerEnv env;
  auto held = env.take("p1", "run-a");
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(held->profile().name, "Profile p1");
  EXPECT_TRUE(fs::is_directory(env.store.dir / "persistent_profiles" / "p1"));
  EXPECT_EQ(env.owner(), "run-a");

  auto rival = env.take("p1", "run-b");
  ASSERT_FALSE(rival);
  EXPECT_EQ(rival.error().storage.kind, storage::StorageError::Kind::ProfileLeaseConflict);

  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return env.stored_generation() >= 4; }));
  env.run([](ProvisionedProfile& p) -> awaitable<void> { co_await p.release(); }(*held));
  // The release named the latest generation, so it went through.
  EXPECT_EQ(env.owner(), "");
  EXPECT_EQ(held->lease_generation(), std::nullopt);
  ASSERT_TRUE(env.take("p1", "run-b"));
}

TEST(PersistentProfile, RefusedBeforeAnyLeaseForABadIdOrUnknownProfile) {
  ProvisionerEnv env;
  auto bad = env.take("../p1", "run-a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RunServiceError::Kind::ArtifactSandboxViolation);
  auto unknown = env.take("ghost", "run-a");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().storage.kind, storage::StorageError::Kind::ProfileNotFound);
  // The lease taken for the unknown profile was given back.
  EXPECT_EQ(env.lease_owner("ghost"), "");
}

TEST(PersistentProfile, DropAfterATakeoverLogsAndLeavesTheNewHoldersLease) {
  ProvisionerEnv env;
  core::log::ScopedCapture log(core::log::Level::kWarn, "brindlecrest_app::profile_provisioner");
  {
    auto held = env.take("p1", "run-a", std::chrono::hours(1));
    ASSERT_TRUE(held);
    env.store.exec("UPDATE profile_leases SET owner_run_id = 'run-b', generation = generation + 1");
  }
  ASSERT_TRUE(brindlecrest::testing::eventually(
      [&] { return !log.find("Failed to release profile lease during handle drop").empty(); }));
  EXPECT_EQ(env.owner(), "run-b");
}

TEST(PersistentProfile, DropReleasesWithTheLatestGeneration) {
  ProvisionerEnv env;
  {
    auto held = env.take("p1", "run-a");
    ASSERT_TRUE(held);
    ASSERT_TRUE(brindlecrest::testing::eventually([&] { return env.stored_generation() >= 3; }));
  }
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return env.owner().empty(); }));
}

TEST(LeaseHeartbeat, StopWaitsForARenewalInFlightAndKeepsItsGeneration) {
  ProvisionerEnv env;
  auto lease = storage::LeaseRepository(env.store.db).acquire_profile_lease("p1", "run-a", 30);
  ASSERT_TRUE(lease);
  auto hb = env.runtime.block_on([&]() -> awaitable<std::shared_ptr<LeaseHeartbeat>> {
    co_return LeaseHeartbeat::start(env.store.db, {"p1", "run-a", lease->generation, 30, std::chrono::milliseconds(5)});
  }());
  ASSERT_TRUE(hb);
  // Hold the database's write lock so that a renewal is caught half way.
  auto conn = env.store.db.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->execute_batch("BEGIN IMMEDIATE"));
  const auto before = (*hb)->renewals();
  auto stopping = env.runtime.spawn((*hb)->stop());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE((*conn)->execute_batch("COMMIT"));
  auto generation = stopping.join_blocking();
  ASSERT_TRUE(generation);
  EXPECT_EQ(*generation, env.stored_generation());
  EXPECT_EQ((*hb)->generation(), env.stored_generation());
  EXPECT_GE((*hb)->renewals(), before);
  // Nothing renews after the stop.
  EXPECT_TRUE(storage::LeaseRepository(env.store.db).release_profile_lease("p1", "run-a", *generation));
}

}  // namespace
}  // namespace brindlecrest::app
