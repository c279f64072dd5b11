#include "desktop/dto/profile_records.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::desktop::dto {
namespace {

namespace json = core::json;

storage::ProfileRecord bare_profile() {
  storage::ProfileRecord r;
  r.id = "p1";
  r.name = "Shop";
  r.group_id = "default";
  r.active_snapshot_id = "s9";
  r.created_at = 1700000000;
  r.updated_at = -5;
  return r;
}

TEST(ProfileDto, AnIdleProfileWithoutExtrasWritesNullsAndLeavesOutTheOmittedKeys) {
  EXPECT_EQ(json::write_text(ProfileDto::from_record(bare_profile())),
            R"({"id":"p1","name":"Shop","group_name":"default","notes":null,"os_platform":null,)"
            R"("chrome_version":null,"screen_resolution":null,"user_agent":null,"proxy":null,)"
            R"("execution_policy":null,"tags":[],"active_snapshot_id":"s9","status":"IDLE",)"
            R"("created_at":1700000000,"updated_at":-5})");
}

TEST(ProfileDto, ARunningProfileCarriesItsFingerprintCustomFieldsAndMaskedProxy) {
  storage::ProfileRecord r = bare_profile();
  r.fingerprint = proto::FingerprintConfig{};
  r.fingerprint->user_agent = "Mozilla/5.0 (Windows NT 10.0) Chrome/158.0.8127.36 Safari/537.36";
  r.fingerprint->os_platform = "Win32";
  r.fingerprint->screen_width = 1920;
  r.fingerprint->screen_height = 1080;
  r.proxy = proto::ProxyConfig{proto::kProxyHttp, "h", 8080, "", "pw"};
  r.custom_fields = {{"notes", "n"}, {"execution_policy", "safe"}, {"assigned_workflow_id", "w\"1"}, {"x", "y"}};
  r.tags = {"a", "b"};
  r.start_url = "https://example.com/";
  ProfileRuntime running{false, SessionMode::Chrome, 4242, NetworkWait::ProxyUnreachable};
  EXPECT_EQ(json::write_text(ProfileDto::from_record(r, running)),
            R"({"id":"p1","name":"Shop","group_name":"default","notes":"n","os_platform":"Win32",)"
            R"("chrome_version":"158","screen_resolution":"1920x1080",)"
            R"("user_agent":"Mozilla/5.0 (Windows NT 10.0) Chrome/158.0.8127.36 Safari/537.36",)"
            R"("proxy":{"protocol":"http","host":"h","port":8080,"username":null,"password":"********",)"
            R"("has_password":true},"execution_policy":"safe","tags":["a","b"],"active_snapshot_id":"s9",)"
            R"("status":"RUNNING_CHROMIUM","network_wait":"ProxyUnreachable","pid":4242,)"
            R"("start_url":"https://example.com/","assigned_workflow_id":"w\"1","created_at":1700000000,)"
            R"("updated_at":-5})");
  r.fingerprint = proto::FingerprintConfig::unreadable();
  EXPECT_EQ(ProfileDto::from_record(r).user_agent, std::nullopt);
}

TEST(ProfileDto, StatusModesAndVersionTexts) {
  struct {
    ProfileRuntime runtime;
    const char* status;
  } statuses[] = {
      {{}, "\"IDLE\""},
      {{true, SessionMode::Chrome}, "\"STARTING\""},
      {{false, SessionMode::Chrome}, "\"RUNNING_CHROMIUM\""},
      {{false, SessionMode::Light}, "\"RUNNING_LIGHT\""},
  };
  for (const auto& c : statuses) EXPECT_EQ(json::write_text(ProfileDto::status_of(c.runtime)), c.status);
  // A start names its mode exactly; the older browser names are not modes.
  EXPECT_EQ(session_mode_from("chrome"), SessionMode::Chrome);
  EXPECT_EQ(session_mode_from("light"), SessionMode::Light);
  for (const char* text : {"chromium", "Chrome", "LIGHT", ""}) EXPECT_EQ(session_mode_from(text), std::nullopt) << text;
  EXPECT_EQ(ProfileDto::chrome_major_version("x Chrome/1 y"), "1");
  EXPECT_EQ(ProfileDto::chrome_major_version("Chrome/"), std::nullopt);
  EXPECT_EQ(ProfileDto::chrome_major_version("Firefox/120.0"), std::nullopt);
}

TEST(ProfileBatchRecords, WriteTheirListsMapsAndNullsInOrder) {
  BatchMacroResult all_failed;
  all_failed.failed = {{"p\"1", "Profile not running"}};
  EXPECT_EQ(json::write_text(all_failed),
            R"({"succeeded":[],"failed":[{"profile_id":"p\"1","error":"Profile not running"}],"reports":{}})");
  BatchMacroResult one;
  one.succeeded = {"a\tb"};
  proto::MacroStepResult step;
  step.action_id = "s1";
  step.action_type = proto::MacroActionType::Click;
  step.success = true;
  step.duration_ms = 7;
  step.step_order = 1;
  step.macro_id = "m";
  step.execution_attempt = 1;
  one.reports["a\tb"] = {"m", 1, 1, 1, 0, 9, {step}};
  EXPECT_EQ(json::write_text(one),
            R"({"succeeded":["a\tb"],"failed":[],"reports":{"a\tb":{"sequence_id":"m","total_steps":1,)"
            R"("executed_steps":1,"successful_steps":1,"failed_steps":0,"duration_ms":9,"step_results":[)"
            R"({"step_index":0,"action_id":"s1","action_type":"Click","success":true,"error_message":null,)"
            R"("duration_ms":7,"step_order":1,"macro_id":"m","execution_attempt":1}]}}})");
  EXPECT_EQ(json::write_text(ActiveSessionInfo{"p", SessionMode::Light, std::nullopt, 12}),
            R"({"profile_id":"p","mode":"light","pid":null,"started_at":12})");
  EXPECT_EQ(json::write_text(BatchNavigateResult{{"a"}, {}}), R"({"succeeded":["a"],"failed":[]})");
  EXPECT_EQ(json::write_text(ProfileListResponse{{}, 3, 2, 50, {9, 4, {"A", "B"}}}),
            R"({"items":[],"total":3,"page":2,"limit":50,"fleet":{"total":9,"with_proxy":4,"groups":["A","B"]}})");
  EXPECT_EQ(json::write_text(ImportSummary{2, 1, {"Row 3: bad proxy"}, {3}}),
            R"({"total_imported":2,"failed":1,"error_messages":["Row 3: bad proxy"],"failed_rows":[3]})");
  EXPECT_EQ(json::write_text(BatchCloneSummaryDto{0, 0, {}, {}}),
            R"({"total_cloned":0,"failed":0,"created_profiles":[],"error_messages":[]})");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
