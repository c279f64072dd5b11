#include "desktop/dto/app_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brindlecrest::desktop::dto {
namespace {

using app::llm::LlmError;
using app::llm::UsageLimitKind;

TEST(AppErrorDto, TextCodesWriteExactlyCodeThenDetails) {
  EXPECT_EQ(AppErrorDto::not_found("Profile 'p' not found").to_json(),
            R"({"code":"NotFound","details":"Profile 'p' not found"})");
  EXPECT_EQ(AppErrorDto::internal("a \"b\"\n").to_json(), R"({"code":"Internal","details":"a \"b\"\n"})");
  core::json::Value v = AppErrorDto::conflict("busy").to_value();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.get_string("code"), "Conflict");
  EXPECT_EQ(v.get_string("details"), "busy");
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

TEST(AppErrorDto, LanguageModelFailuresMapToTheirCodes) {
  struct Case {
    LlmError error;
    const char* json;
  } cases[] = {
      {LlmError::usage_limit_reached("today's limit", {UsageLimitKind::DailyTokens, 200000}),
       R"({"code":"AiFailure","details":{"kind":"usage_limit","message":"AI usage limit reached: today's limit",)"
       R"("usage_limit":{"kind":"daily_tokens","limit":200000}}})"},
      {LlmError::not_ready("no key"),
       R"({"code":"AiFailure","details":{"kind":"authentication","message":"AI provider is not ready: no key",)"
       R"("usage_limit":null}})"},
      {LlmError::authentication(401),
       R"({"code":"AiFailure","details":{"kind":"authentication",)"
       R"j("message":"The AI provider rejected the API key (HTTP 401)","usage_limit":null}})j"},
      {LlmError::cloud(app::llm::CloudErrorCode::Unauthorized),
       R"({"code":"AiFailure","details":{"kind":"brindlecrest_cloud","message":"brindlecrest_cloud:unauthorized",)"
       R"("usage_limit":null}})"},
      {LlmError::rejected(404, "model_not_found"),
       R"({"code":"AiFailure","details":{"kind":"model_not_found",)"
       R"j("message":"The AI provider rejected the request (HTTP 404): model_not_found","usage_limit":null}})j"},
      {LlmError::rejected(403, ""),
       R"({"code":"AiFailure","details":{"kind":"authentication",)"
       R"j("message":"The AI provider rejected the request (HTTP 403): ","usage_limit":null}})j"},
      {LlmError::other("Provider id is required"), R"({"code":"InvalidInput","details":"Provider id is required"})"},
      {LlmError::provider_quota("top up"),
       R"({"code":"Conflict","details":"The AI provider account has no balance left: top up"})"},
      {LlmError::rate_limited("wait"),
       R"({"code":"Conflict","details":"The AI provider is rate limiting requests: wait"})"},
      // A status that the quota or rate classes name is neither when it comes as a rejection.
      {LlmError::rejected(402, "pay"),
       R"j({"code":"Internal","details":"The AI provider rejected the request (HTTP 402): pay"})j"},
      {LlmError::rejected(429, "slow"),
       R"j({"code":"Internal","details":"The AI provider rejected the request (HTTP 429): slow"})j"},
      {LlmError::failed(503, "down"), R"j({"code":"Internal","details":"The AI provider failed (HTTP 503): down"})j"},
      {LlmError::network("timed out"), R"({"code":"Internal","details":"Could not reach the AI provider: timed out"})"},
      {LlmError::unreadable_response("Brindlecrest Cloud returned invalid usage data"),
       R"({"code":"Internal","details":"The AI provider returned a response that could not be read: )"
       R"(Brindlecrest Cloud returned invalid usage data"})"},
      {LlmError::empty_answer(), R"({"code":"Internal","details":"The AI provider returned an empty answer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    EXPECT_EQ(AppErrorDto::from_llm_error(c.error).to_json(), c.json);
  }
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
