#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "proto/settings.hpp"
#include "proto/synchronizer.hpp"

namespace brindlecrest::proto {
namespace {

namespace json = core::json;

TEST(AppSettings, DefaultsAndCompactForm) {
  const AppSettings s;
  EXPECT_EQ(s.min_available_ram_mb, 1536u);
  EXPECT_EQ(s.max_cpu_percent, 90.0f);
  EXPECT_EQ(s.max_active_browsers, 50u);
  EXPECT_EQ(s.max_active_light_workers, 500u);
  EXPECT_EQ(s.log_retention_days, 7u);
  EXPECT_EQ(s.cdp_timeout_ms, 15000u);
  EXPECT_TRUE(s.behaviors.check_profile_proxies_on_startup);
  EXPECT_TRUE(s.behaviors.close_to_tray);
  EXPECT_EQ(s.serialize(),
            "{\"min_available_ram_mb\":1536,\"max_cpu_percent\":90.0,\"max_active_browsers\":50,"
            "\"max_active_light_workers\":500,\"log_retention_days\":7,\"cdp_timeout_ms\":15000,"
            "\"behaviors\":{\"check_profile_proxies_on_startup\":true,\"close_to_tray\":true}}");

  AppSettings odd;
  odd.max_cpu_percent = 0.1f;  // shortest text of the 32-bit value
  odd.behaviors.close_to_tray = false;
  const std::string text = odd.serialize();
  EXPECT_NE(text.find("\"max_cpu_percent\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"close_to_tray\":false}"), std::string::npos) << text;
  odd.max_cpu_percent = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(odd.serialize().find("\"max_cpu_percent\":null,"), std::string::npos);
}

TEST(CasGcReport, CompactForm) {
  CasGcReport r{10, 7, 3, 4096, 12, true};
  EXPECT_EQ(r.serialize(),
            "{\"total_chunks_scanned\":10,\"active_chunks\":7,\"reclaimed_chunks\":3,"
            "\"reclaimed_bytes\":4096,\"duration_ms\":12,\"dry_run\":true}");
}

TEST(SynchronizerTelemetry, WritesEveryKeyWithTextSequencesAndFloatForms) {
  SynchronizerTelemetrySnapshot s{"sess", "master", "42", 12.0, 1, {}};
  EXPECT_EQ(s.serialize(),
            "{\"session_id\":\"sess\",\"master_profile_id\":\"master\",\"master_sequence\":\"42\","
            "\"events_captured_per_sec\":12.0,\"active_slaves_count\":1,\"slaves\":[]}");
  s.slaves.push_back(SlaveTelemetrySnapshot{"p\"1", SlaveActorState::SnapshotRestoring, "7", 1, 2, 3, 4, 5, 6, 0.25,
                                            std::numeric_limits<double>::infinity(),
                                            std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(s.serialize(),
            "{\"session_id\":\"sess\",\"master_profile_id\":\"master\",\"master_sequence\":\"42\","
            "\"events_captured_per_sec\":12.0,\"active_slaves_count\":1,\"slaves\":[{\"profile_id\":\"p\\\"1\","
            "\"state\":\"SnapshotRestoring\",\"last_applied_sequence\":\"7\",\"sequence_gap_count\":1,"
            "\"queue_depth\":2,\"events_coalesced_count\":3,\"events_dropped_count\":4,"
            "\"events_replayed_count\":5,\"events_resynced_count\":6,\"cdp_latency_p50_ms\":0.25,"
            "\"cdp_latency_p95_ms\":null,\"cdp_latency_p99_ms\":null}]}");
}

TEST(InputSyncMode, ReadsExactNamesNullAndSingleKeyObjects) {
  auto read = [](const json::Value& v) { return read_input_sync_mode(v); };
  ASSERT_TRUE(read(json::Value()).has_value());
  EXPECT_EQ(*read(json::Value()), std::nullopt);
  EXPECT_EQ(*read(json::Value("Text")), InputSyncMode::Text);
  EXPECT_EQ(*read(json::Value::object({{"Physical", nullptr}})), InputSyncMode::Physical);

  const struct {
    json::Value in;
    const char* message;
  } refused[] = {
      {json::Value("text"), "unknown variant `text`, expected `Text` or `Physical`"},
      {json::Value::object({{"physical", nullptr}}), "unknown variant `physical`, expected `Text` or `Physical`"},
      {json::Value::object({{"Physical", 1}}), "invalid type: integer `1`, expected unit variant"},
      {json::Value::object({}), "invalid value: map, expected map with a single key"},
      {json::Value::object({{"Text", nullptr}, {"Physical", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {json::Value(3), "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    auto r = read(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace brindlecrest::proto

namespace brindlecrest::proto {
namespace {

TEST(AppSettings, ReadsByItsFieldRules) {
  const char* six = R"("min_available_ram_mb":1,"max_cpu_percent":75,"max_active_browsers":2,)"
                    R"("max_active_light_workers":3,"log_retention_days":4,"cdp_timeout_ms":5)";
  auto object = [&](std::string extra) { return "{" + std::string(six) + extra + "}"; };

  auto r = AppSettings::from_json_text(object(R"(,"x":{"deep":[1,{"y":2}]})"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->max_cpu_percent, 75.0f);
  EXPECT_EQ(r->behaviors, BehaviorSettings{});
  EXPECT_EQ(r->cdp_timeout_ms, 5u);

  auto partial = AppSettings::from_json_text(object(R"(,"behaviors":{"close_to_tray":false})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_TRUE(partial->behaviors.check_profile_proxies_on_startup);
  EXPECT_FALSE(partial->behaviors.close_to_tray);

  auto array6 = AppSettings::from_json_text("[1,2.5,3,4,5,6]");
  ASSERT_TRUE(array6.has_value()) << array6.error().display();
  EXPECT_EQ(array6->behaviors, BehaviorSettings{});

  const struct {
    std::string text;
    const char* message;
  } refused[] = {
      {"{}", "missing field `min_available_ram_mb`"},
      {"[1,2,3,4,5]", "invalid length 5, expected struct AppSettings with 7 elements"},
      {object(R"(,"max_active_browsers":9)"), "duplicate field `max_active_browsers`"},
      {R"({"min_available_ram_mb":1,"max_cpu_percent":1,"max_active_browsers":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"min_available_ram_mb":-1})", "invalid value: integer `-1`, expected u64"},
      {object(R"(,"behaviors":null)"), "invalid type: null, expected struct BehaviorSettings"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppSettings"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto bad = AppSettings::from_json_text(c.text);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, c.message);
  }
  auto too_long = AppSettings::from_json_value(json::Value::array({1, 2, 3, 4, 5, 6, json::Value::empty_object(), 8}));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "invalid length 8, expected fewer elements in array");
  auto days = AppSettings::from_json_value(json::Value::object({{"min_available_ram_mb", 1},
                                                                {"max_cpu_percent", 1},
                                                                {"max_active_browsers", 1},
                                                                {"max_active_light_workers", 1},
                                                                {"log_retention_days", std::uint64_t{4294967296}},
                                                                {"cdp_timeout_ms", 1}}));
  ASSERT_FALSE(days.has_value());
  EXPECT_EQ(days.error().message, "invalid value: integer `4294967296`, expected u32");
}

TEST(AppSettings, DefaultsSurviveTheirTextAndUnreadableRowsGiveDefaults) {
  const AppSettings d;
  auto back = AppSettings::from_json_text(d.serialize());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);
  AppSettings custom;
  custom.max_active_browsers = 3;
  EXPECT_EQ(AppSettings::from_stored_text(custom.serialize()), custom);
  EXPECT_EQ(AppSettings::from_stored_text("{not json"), AppSettings{});
  EXPECT_EQ(AppSettings::from_stored_text("{}"), AppSettings{});
}

}  // namespace
}  // namespace brindlecrest::proto
