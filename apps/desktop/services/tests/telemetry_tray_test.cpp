/*
 * Checks that telemetry events are queued only under the matching consent, that the queue is kept
 * within bounds, and that tray labels are validated before they reach the tray. The Telemetry
 * cases share one database between set_consent, record and pending, so the order of calls decides
 * what is queued. The tray case watches an on_change callback to tell a refused change from an
 * accepted one.
 */
#include <gtest/gtest.h>

#include "desktop/services/telemetry.hpp"
#include "desktop/services/tray_texts.hpp"
#include "services_support.hpp"

namespace brindlecrest::desktop::services {
namespace {

using testing::DataFolder;

const dto::TelemetryEvent kUsage{dto::TelemetryEvent::ProfilesCreated{dto::ProfileSource::Import, dto::CountBucket::One}};
const dto::TelemetryEvent kCrash{dto::TelemetryEvent::InterfaceCrashed{dto::ErrorKind::TypeError}};

TEST(Telemetry, NothingIsQueuedWithoutConsentAndAWithdrawnKindIsDropped) {
  DataFolder data;
  // The clock gives one fixed second, so the newest-first order expected below cannot come from
  // differing times.
  Telemetry t(data.db, data.dir.path(), [] { return std::int64_t{1'700'000'000}; });
  EXPECT_FALSE(t.consent().decided);
  t.record(kUsage);
  t.record(kCrash);
  EXPECT_EQ(t.pending(10)->total, 0u);

  auto on = t.set_consent(true, true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->decided);
  EXPECT_EQ(on->install_id.size(), 36u);
  t.record(kUsage);
  t.record(kCrash);
  t.record(kUsage);
  // The limit cuts the returned events but not the total: 2 of 3.
  auto queued = t.pending(2);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->total, 3u);
  ASSERT_EQ(queued->events.size(), 2u);
  EXPECT_EQ(queued->events[0].event, kUsage);  // newest first
  EXPECT_EQ(queued->events[1].event, kCrash);
  EXPECT_EQ(queued->events[0].install_id, on->install_id);

  // Consent is read back by the next launch; usage withdrawn takes its queued events with it.
  EXPECT_EQ(Telemetry(data.db, data.dir.path()).consent(), *on);
  // The second flag covers usage. Turning it off drops both kUsage entries and leaves the single
  // kCrash.
  ASSERT_TRUE(t.set_consent(true, false));
  queued = t.pending(10);
  ASSERT_EQ(queued->total, 1u);
  EXPECT_EQ(queued->events[0].event, kCrash);

  auto fresh = t.delete_data();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->install_id, on->install_id);
  EXPECT_EQ(t.pending(10)->total, 0u);
  auto off = t.set_consent(false, false);
  EXPECT_TRUE(off->install_id.empty());
}

TEST(Telemetry, TheQueueIsTrimmedToItsNewestEntries) {
  DataFolder data;
  Telemetry t(data.db, data.dir.path());
  ASSERT_TRUE(t.set_consent(false, true));
  // The <= makes kTrimAbove + 1 records, so the last one passes the threshold and the queue
  // shrinks to kKeep.
  for (std::size_t i = 0; i <= Telemetry::kTrimAbove; ++i) t.record(kUsage);
  auto queued = t.pending(5);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->total, Telemetry::kKeep);
  EXPECT_EQ(queued->events.size(), 5u);
  EXPECT_EQ(pending_telemetry(t, 100000)->events.size(), kMaxPendingShown);
  EXPECT_EQ(pending_telemetry(t, std::nullopt)->events.size(), 100u);
}

TEST(TrayTexts, LabelsAreCheckedAndAChangeRefreshesTheTray) {
  EXPECT_EQ(validate_tray_labels(default_tray_labels()), std::nullopt);
  auto blank = default_tray_labels();
  blank.stop_all = "  ";
  EXPECT_EQ(validate_tray_labels(blank), "Tray label `stop_all` is empty");
  auto long_one = default_tray_labels();
  long_one.quit = std::string(80, 'x') + std::string(81 * 2, '\xC3');  // 81 two-byte characters after 80 letters
  // Puts 0xA9 after each 0xC3 to form valid UTF-8 pairs: 80 + 81 = 161 characters in 242 bytes,
  // one character too many.
  for (std::size_t i = 80; i < long_one.quit.size(); i += 2) long_one.quit[i + 1] = '\xA9';
  EXPECT_EQ(validate_tray_labels(long_one), "Tray label `quit` is longer than 160 characters");
  long_one.quit.resize(long_one.quit.size() - 2);
  EXPECT_EQ(validate_tray_labels(long_one), std::nullopt);  // 160 characters, more bytes

  TrayTexts tray;
  std::vector<std::string> shown;
  tray.on_change([&](const dto::TrayLabels& l) { shown.push_back(l.open); });
  // set_tray_labels validates first, so a refused set does not reach the callback.
  EXPECT_EQ(set_tray_labels(tray, blank).error(), dto::AppErrorDto::invalid_input("Tray label `stop_all` is empty"));
  EXPECT_TRUE(shown.empty());
  auto vi = default_tray_labels();
  vi.open = "Mở Brindlecrest";
  tray.set_labels(vi);
  EXPECT_EQ(tray.labels().open, "Mở Brindlecrest");
  EXPECT_EQ(shown, std::vector<std::string>{"Mở Brindlecrest"});
}

}  // namespace
}  // namespace brindlecrest::desktop::services
