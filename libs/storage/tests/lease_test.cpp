#include <gtest/gtest.h>

#include "storage/database.hpp"
#include "test_db.hpp"

namespace brindlecrest::storage {
namespace {

using testing::ManualClock;
using testing::TestDb;

class Leases : public ::testing::Test {
 protected:
  ManualClock clock;
  TestDb t{clock.clock()};
};

TEST_F(Leases, AcquireRenewReleaseMoveTheGeneration) {
  auto first = t.leases.acquire_profile_lease("p", "run-a", 60);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->generation, 1);
  EXPECT_EQ(first->acquired_at, format_timestamp(*clock.now));
  EXPECT_EQ(first->expires_at, format_timestamp(clock.now->plus_seconds_saturating(60)));

  clock.advance(30);
  auto renewed = t.leases.renew_profile_lease("p", "run-a", 1, 60);
  ASSERT_TRUE(renewed) << renewed.error().display();
  EXPECT_EQ(renewed->generation, 2);
  EXPECT_EQ(renewed->acquired_at, format_timestamp(*clock.now));
  EXPECT_EQ(t.leases.get_profile_lease("p")->value().acquired_at, first->acquired_at);  // the row keeps it

  auto stale = t.leases.renew_profile_lease("p", "run-a", 1, 60);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(),
            "Profile lease lost or expired (fencing rejection): Cannot renew lease for profile p: generation or owner "
            "mismatch");

  auto stale_release = t.leases.release_profile_lease("p", "run-a", 1);
  ASSERT_FALSE(stale_release);
  EXPECT_EQ(stale_release.error().text,
            "Cannot release lease for profile p: generation mismatch (current 2, expected 1)");
  auto other_release = t.leases.release_profile_lease("p", "run-b", 2);
  ASSERT_FALSE(other_release);
  EXPECT_EQ(other_release.error().kind, StorageError::Kind::LeaseLost);

  ASSERT_TRUE(t.leases.release_profile_lease("p", "run-a", 2));
  auto released = *t.leases.get_profile_lease("p");
  EXPECT_EQ(released->owner_run_id, "");
  EXPECT_EQ(released->generation, 2);
  ASSERT_TRUE(t.leases.release_profile_lease("p", "run-a", 2));  // again: harmless

  auto after_release = t.leases.renew_profile_lease("p", "run-a", 2, 60);
  ASSERT_FALSE(after_release);
  EXPECT_NE(after_release.error().text.find("generation or owner mismatch"), std::string::npos);

  auto next = t.leases.acquire_profile_lease("p", "run-b", 60);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->generation, 3);
}

TEST_F(Leases, LiveLeaseOfAnotherRunConflictsUntilItExpires) {
  auto first = *t.leases.acquire_profile_lease("p", "run-a", 60);
  auto conflict = t.leases.acquire_profile_lease("p", "run-b", 60);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().display(), "Profile lease conflict: profile 'Profile p is leased by run run-a until " +
                                            first.expires_at + "' is actively leased");
  EXPECT_EQ(t.leases.get_profile_lease("p")->value(), first);

  // The same run re-acquiring fences out its own earlier generation.
  auto again = *t.leases.acquire_profile_lease("p", "run-a", 60);
  EXPECT_EQ(again.generation, 2);
  EXPECT_FALSE(t.leases.renew_profile_lease("p", "run-a", 1, 60));

  clock.advance(60);  // expiry reached: not live any more
  auto renew_expired = t.leases.renew_profile_lease("p", "run-a", 2, 60);
  ASSERT_FALSE(renew_expired);
  EXPECT_EQ(renew_expired.error().text, "Cannot renew lease for profile p: lease has expired");
  auto taken = t.leases.acquire_profile_lease("p", "run-b", 60);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->generation, 3);
}

TEST_F(Leases, MissingRowsUnreadableExpiryAndHugeTtl) {
  auto none = t.leases.renew_profile_lease("ghost", "r", 1, 60);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "No lease found for profile ghost");
  ASSERT_TRUE(t.leases.release_profile_lease("ghost", "r", 1));
  EXPECT_FALSE(t.leases.get_profile_lease("ghost")->has_value());

  t.exec("INSERT INTO profile_leases VALUES ('p', 'run-a', 4, 'x', 'not a time')");
  auto taken = t.leases.acquire_profile_lease("p", "run-b", UINT64_MAX);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->generation, 5);
  EXPECT_EQ(taken->expires_at, "9999-12-30T22:00:00.999999999+00:00");
}

TEST(Timestamp, FormatsFractionsOnlyWhenPresent) {
  struct Case {
    Instant t;
    const char* text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1'700'000'000, 5'000'000}, "2023-11-14T22:13:20.005+00:00"},
      {{1'700'000'000, 5'000}, "2023-11-14T22:13:20.000005+00:00"},
      {{1'700'000'000, 5}, "2023-11-14T22:13:20.000000005+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_timestamp(c.t), c.text);
    EXPECT_EQ(parse_timestamp(c.text), c.t);
  }
  EXPECT_EQ(parse_timestamp("2023-11-14T23:13:20+01:00"), (Instant{1'700'000'000, 0}));
  EXPECT_FALSE(parse_timestamp("2023-02-30T00:00:00Z"));
  EXPECT_FALSE(parse_timestamp("yesterday"));
}

}  // namespace
}  // namespace brindlecrest::storage
