#include "desktop/dto/app_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brindlecrest::desktop::dto {
namespace {


TEST(AppErrorDto, TextCodesWriteExactlyCodeThenDetails) {
  EXPECT_EQ(AppErrorDto::not_found("Profile 'p' not found").to_json(),
            R"({"code":"NotFound","details":"Profile 'p' not found"})");
  EXPECT_EQ(AppErrorDto::internal("a \"b\"\n").to_json(), R"({"code":"Internal","details":"a \"b\"\n"})");
  core::json::Value v = AppErrorDto::conflict("busy").to_value();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.get_string("code"), "Conflict");
  EXPECT_EQ(v.get_string("details"), "busy");
}

TEST(AppErrorDto, FactsForProgramsTravelBesideTheTextAndOnlyWhenKnown) {
  struct Case {
    const char* name;
    AppErrorDto error;
    const char* json;
  } cases[] = {
      {"none", AppErrorDto::invalid_input("bad"), R"({"code":"InvalidInput","details":"bad"})"},
      {"a reason", AppErrorDto::internal("The command `x` is not available in this build").with_reason(AppErrorReason::NotAvailable),
       R"({"code":"Internal","details":"The command `x` is not available in this build","reason":"not_available"})"},
      {"a field", AppErrorDto::conflict("A profile named 'a' already exists").with_field("name"),
       R"({"code":"Conflict","details":"A profile named 'a' already exists","field":"name"})"},
      {"both, beside a detail record",
       AppErrorDto::profile_launch_blocked({ProfileLaunchBlockedKind::UnusableProxy, "m"})
           .with_reason(AppErrorReason::UnreadableArguments)
           .with_field("proxy"),
       R"({"code":"ProfileLaunchBlocked","details":{"kind":"unusable_proxy","message":"m"},)"
       R"("field":"proxy","reason":"unreadable_arguments"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.to_json(), c.json);
    EXPECT_EQ(core::json::write_compact(c.error.to_value()), c.json);
  }
  // The text people see is the same with or without them.
  EXPECT_EQ(cases[2].error.display(), "conflict: A profile named 'a' already exists");
  EXPECT_EQ(cases[2].error.with_message("x").facts.field, "name");
}

TEST(AppErrorDto, StartRefusalsHaveTheirOwnCodesAndLogAsConflicts) {
  const auto running = AppErrorDto::profile_already_running("Profile already running: p");
  EXPECT_EQ(running.to_json(), R"({"code":"ProfileAlreadyRunning","details":"Profile already running: p"})");
  EXPECT_EQ(running.display(), "conflict: Profile already running: p");
  const auto starting = AppErrorDto::profile_already_starting("Profile 'p' is already starting");
  EXPECT_EQ(starting.code(), "ProfileAlreadyStarting");
  EXPECT_EQ(starting.display(), "conflict: Profile 'p' is already starting");
  EXPECT_EQ(starting.with_message("x"), AppErrorDto::profile_already_starting("x"));
}

TEST(AppErrorDto, AWorkflowChangedElsewhereHasItsOwnCodeAndLogsAsAConflict) {
  const auto changed = AppErrorDto::workflow_changed("Workflow 'w' was changed elsewhere");
  EXPECT_EQ(changed.to_json(), R"({"code":"WorkflowChanged","details":"Workflow 'w' was changed elsewhere"})");
  EXPECT_EQ(changed.display(), "conflict: Workflow 'w' was changed elsewhere");
  EXPECT_EQ(changed.with_message("x"), AppErrorDto::workflow_changed("x"));
}

TEST(AppErrorDto, AdmissionRefusalsWriteTheLimitOnlyForTheBrowserMaximum) {
  AdmissionDeniedDetails saturated{AdmissionDeniedKind::ResourceSaturation, 812,
                                   AdmissionDeniedDetails::round_cpu_percent(89.5), std::nullopt, "Admission Denied"};
  EXPECT_EQ(AppErrorDto::admission_denied(saturated).to_json(),
            R"({"code":"AdmissionDenied","details":{"kind":"resource_saturation","available_ram_mb":812,)"
            R"("cpu_percent":90,"max_active_browsers":null,"message":"Admission Denied"}})");
  AdmissionDeniedDetails full{AdmissionDeniedKind::MaximumBrowsers, 4096, 12, 50, "m"};
  EXPECT_EQ(AppErrorDto::admission_denied(full).to_json(),
            R"({"code":"AdmissionDenied","details":{"kind":"maximum_browsers","available_ram_mb":4096,)"
            R"("cpu_percent":12,"max_active_browsers":50,"message":"m"}})");
  AdmissionDeniedDetails blind{AdmissionDeniedKind::TelemetryUnavailable, 0, 0, std::nullopt, "m"};
  EXPECT_NE(AppErrorDto::admission_denied(blind).to_json().find(R"("kind":"telemetry_unavailable")"),
            std::string::npos);
}

TEST(AppErrorDto, CpuUseRoundsToTheNearestPercentWithinTheRange) {
  struct Case {
    double cpu;
    std::uint32_t percent;
  } cases[] = {
      {89.5, 90},
      {89.4, 89},
      {0.5, 1},
      {0.49, 0},
      {0, 0},
      {-0.4, 0},
      {-12, 0},
      {100, 100},
      {std::nan(""), 0},
      {4294967294.6, 4294967295u},
      {1e12, 4294967295u},
      {std::numeric_limits<double>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpu);
    EXPECT_EQ(AdmissionDeniedDetails::round_cpu_percent(c.cpu), c.percent);
  }
}

TEST(AppErrorDto, LaunchBlockedCarriesItsKindAndEnglishText) {
  EXPECT_EQ(AppErrorDto::profile_launch_blocked({ProfileLaunchBlockedKind::UnusableProxy, "Fix the proxy"}).to_json(),
            R"({"code":"ProfileLaunchBlocked","details":{"kind":"unusable_proxy","message":"Fix the proxy"}})");
}

TEST(AppErrorDto, ReplacingTheMessageKeepsCodeAndDetails) {
  auto e = AppErrorDto::admission_denied({AdmissionDeniedKind::MaximumBrowsers, 1, 2, 3, "old"});
  auto renamed = e.with_message("Failed to launch: old");
  EXPECT_EQ(renamed.code(), "AdmissionDenied");
  EXPECT_EQ(renamed.message(), "Failed to launch: old");
  EXPECT_EQ(std::get<AppErrorDto::AdmissionDenied>(renamed.value).details.max_active_browsers, 3u);
  EXPECT_EQ(AppErrorDto::conflict("a").with_message("b"), AppErrorDto::conflict("b"));
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
