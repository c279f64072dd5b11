#include "desktop/dto/auth_records.hpp"
#include "desktop/dto/telemetry_records.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brindlecrest::desktop::dto {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;

constexpr const char* kUser = R"({"id":"u1","email":"a@b.c"})";

std::string message_of(const core::json::JsonError& e) { return e.message; }

TEST(SignInRecords, StoredSessionNeedsEveryFieldAndRoundTrips) {
  DesktopAuthSession s{"tok", {"u1", "a@b.c", std::nullopt, std::nullopt}, 1800000000};
  EXPECT_EQ(
      s.to_json(),
      R"({"token":"tok","user":{"id":"u1","email":"a@b.c","name":null,"avatar_url":null},"expires_at":1800000000})");
  EXPECT_EQ(DesktopAuthSession::from_json_text(s.to_json()).value(), s);
  EXPECT_EQ(DesktopAuthSession::from_json_text(json::write_pretty_text(s)).value(), s);
  EXPECT_EQ(
      message_of(DesktopAuthSession::from_json_text(std::string(R"({"token":"t","user":)") + kUser + "}").error()),
      "missing field `expires_at`");
  EXPECT_EQ(message_of(DesktopAuthSession::from_json_text(R"(["t",["u","e",null,null],1,2])").error()),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(message_of(DesktopAuthSession::from_json_text(R"({"token":"t","user":{"id":"u"},"expires_at":1})").error()),
            "missing field `email`");
}

TEST(SignInRecords, TokenAnswerTakesAliasesAndADefaultExpiry) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto plain = TokenExchangeResponse::from_json_text(std::string(R"({"token":"t","user":)") + kUser + "}").value();
  EXPECT_GE(plain.expires_at, now.count() + kDefaultSessionSeconds);
  EXPECT_LE(plain.expires_at, now.count() + kDefaultSessionSeconds + 60);
  auto aliased = TokenExchangeResponse::from_json_text(
      std::string(R"({"access_token":"t","expires_at":5,"user_profile":)") + kUser + R"(,"x":{"y":[{}]}})");
  ASSERT_TRUE(aliased.has_value());
  EXPECT_EQ(aliased->token, "t");
  EXPECT_EQ(aliased->user.email, "a@b.c");
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {std::string(R"({"token":"t","access_token":"u","user":)") + kUser + "}", "duplicate field `token`"},
      {std::string(R"({"token":"t","user":)") + kUser + R"(,"user_profile":)" + kUser + "}", "duplicate field `user`"},
      // One value: the expiry takes its default, then the user is missing.
      {R"(["t"])", "invalid length 2, expected struct TokenExchangeResponse with 3 elements"},
      {std::string(R"({"token":"t","expires_at":1.5,"user":)") + kUser + "}",
       "invalid type: floating point `1.5`, expected i64"},
      {std::string(R"({"token":"t","expires_at":1e9,"user":)") + kUser + "}",
       "invalid type: floating point `1000000000.0`, expected i64"},
      {std::string(R"({"token":"t","expires_at":"5","user":)") + kUser + "}",
       "invalid type: string \"5\", expected i64"},
      {std::string(R"({"token":"t","expires_at":9223372036854775808,"user":)") + kUser + "}",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {std::string(R"({"token":"t","expires_at":-1,"user":)") + kUser + "}", ""},
      {std::string(R"({"token":null,"user":)") + kUser + "}", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = TokenExchangeResponse::from_json_text(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
  auto trailing = SessionVerifyResponse::from_json_text(std::string(R"({"user":)") + kUser + R"(,"expires_at":1} .)");
  EXPECT_EQ(trailing.error().kind, json::JsonErrorKind::TrailingCharacters);
  EXPECT_EQ(SessionVerifyResponse::from_json_text("  ").error().kind, json::JsonErrorKind::Syntax);
}

TEST(SignInRecords, StateForTheFrontEndCarriesNoToken) {
  EXPECT_EQ(json::write_text(AuthStateDto::of(std::nullopt)),
            R"({"is_authenticated":false,"user":null,"expires_at":null})");
  DesktopAuthSession s{"secret-token", {"u", "e", "N", "https://a/p.png"}, -1};
  const std::string held = json::write_text(AuthStateDto::of(s));
  EXPECT_EQ(held, R"({"is_authenticated":true,"user":{"id":"u","email":"e","name":"N","avatar_url":"https://a/p.png"},)"
                  R"("expires_at":-1})");
  EXPECT_EQ(json::write_text(AuthLoginUrlDto{"https://x/?a=1"}), R"({"url":"https://x/?a=1"})");
}

TEST(TelemetryRecords, QueueLinesReadInAnyKeyOrderAndWriteInTableOrder) {
  TelemetryEnvelope e{"11111111-1111-4111-8111-111111111111",
                      "i",
                      "s",
                      "0.5.0",
                      OsFamily::Windows,
                      1718000040,
                      {TelemetryEvent::ProfileStarted{Outcome::Succeeded, duration_bucket(3s)}}};
  EXPECT_EQ(e.serialize(), R"({"event_id":"11111111-1111-4111-8111-111111111111","install_id":"i","session_id":"s",)"
                           R"("app_version":"0.5.0","os":"windows","at":1718000040,)"
                           R"("event":{"event":"profile_started","outcome":"succeeded","launch":"from1_to5s"}})");
  EXPECT_EQ(TelemetryEnvelope::from_json_text(e.serialize()).value(), e);
  EXPECT_EQ(json::from_value<TelemetryEnvelope>(e.to_json_value()).value(), e);
  EXPECT_EQ(json::write_text(TelemetryEvent{TelemetryEvent::AppStarted{}}), R"({"event":"app_started"})");
  EXPECT_EQ(json::write_text(TelemetryEvent{TelemetryEvent::ProfilesCreated{ProfileSource::Import, count_bucket(12)}}),
            R"({"event":"profiles_created","source":"import","count":"from11_to50"})");

  const std::string head = R"({"install_id":"i","session_id":"s","app_version":"v","os":"windows","at":60,"event":)";
  auto no_id = TelemetryEnvelope::from_json_text(head + R"({"event":"app_started"}})").value();
  EXPECT_EQ(no_id.event_id, std::nullopt);
  EXPECT_TRUE(no_id.serialize().starts_with(R"({"event_id":null,)"));
  auto reordered =
      TelemetryEnvelope::from_json_text(head + R"({"outcome":"failed","launch":"over10m","event":"profile_started"}})");
  EXPECT_EQ(reordered.value().event,
            (TelemetryEvent{TelemetryEvent::ProfileStarted{Outcome::Failed, DurationBucket::Over10m}}));
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {head + R"({"event":"app_started","extra":1}})", ""},
      {head + R"(["proxy_tested","failed","socks5"]})", ""},
      {head + R"(["app_started"]})", ""},
      {head + R"(["proxy_tested","failed"]})",
       "invalid length 1, expected struct variant TelemetryEvent::proxy_tested with 2 elements"},
      {head + R"({"event":"app_closed"}})",
       "unknown variant `app_closed`, expected one of `app_started`, `profiles_created`, `profile_started`, "
       "`workflow_run_finished`, `proxy_tested`, `interface_crashed`"},
      {head + R"({"outcome":"failed"}})", "missing field `event`"},
      {head + R"({"event":"app_started","event":"app_started"}})", "duplicate field `event`"},
      {head + R"({"event":"profile_started","outcome":"failed","outcome":"failed","launch":"over10m"}})",
       "duplicate field `outcome`"},
      {head + R"({"event":"profile_started","outcome":"failed","launch":"Over10m"}})",
       "unknown variant `Over10m`, expected one of `under1s`, `from1_to5s`, `from5_to30s`, `from30s_to2m`, "
       "`from2_to10m`, `over10m`"},
      {head + R"({"event":"profile_started","outcome":"failed","launch":"from_1_to5s"}})",
       "unknown variant `from_1_to5s`, expected one of `under1s`, `from1_to5s`, `from5_to30s`, `from30s_to2m`, "
       "`from2_to10m`, `over10m`"},
      {R"({"install_id":null,"session_id":"s","app_version":"v","os":"linux","at":60,"event":{"event":"app_started"}})",
       "invalid type: null, expected a string"},
      {R"({"install_id":"i","session_id":"s","app_version":"v","os":"macos","at":1718000040.5,"event":{"event":"app_started"}})",
       "invalid type: floating point `1718000040.5`, expected i64"},
      {R"([null,"i","s","v","linux",60,["app_started"]])", ""},
      {R"([null,"i","s","v","Linux",60,["app_started"]])",
       "unknown variant `Linux`, expected one of `windows`, `macos`, `linux`"},
      {R"([null,"i","s","v","linux",60])", "invalid length 6, expected struct TelemetryEnvelope with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = TelemetryEnvelope::from_json_text(c.text);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
  }
}

TEST(TelemetryRecords, BucketsAndKinds) {
  struct D {
    std::chrono::nanoseconds d;
    DurationBucket b;
  } durations[] = {
      {999ms, DurationBucket::Under1s},        {999999999ns, DurationBucket::Under1s},
      {1000ms, DurationBucket::From1To5s},     {5000ms, DurationBucket::From5To30s},
      {119999ms, DurationBucket::From30sTo2m}, {599999ms, DurationBucket::From2To10m},
      {600000ms, DurationBucket::Over10m},     {std::chrono::nanoseconds::max(), DurationBucket::Over10m},
      {-5s, DurationBucket::Under1s},
  };
  for (const auto& c : durations) EXPECT_EQ(duration_bucket(c.d), c.b) << c.d.count();
  const std::pair<std::uint64_t, const char*> counts[] = {
      {0, "zero"},         {1, "one"},           {2, "from2_to10"},     {10, "from2_to10"}, {11, "from11_to50"},
      {50, "from11_to50"}, {51, "from51_to200"}, {200, "from51_to200"}, {201, "over200"}};
  for (const auto& [n, text] : counts)
    EXPECT_EQ(json::write_text(count_bucket(n)), std::string("\"") + text + "\"") << n;
  EXPECT_EQ(proxy_kind_from_protocol(" SOCKS5H "), ProxyKind::Socks5);
  EXPECT_EQ(proxy_kind_from_protocol("Https"), ProxyKind::Https);
  EXPECT_EQ(proxy_kind_from_protocol("socks4"), ProxyKind::Other);
  EXPECT_EQ(proxy_kind_from_protocol(""), ProxyKind::Other);
  EXPECT_EQ(error_kind_from_js_name(" TypeError "), ErrorKind::TypeError);
  EXPECT_EQ(error_kind_from_js_name("typeerror"), ErrorKind::Other);
  EXPECT_EQ(error_kind_from_js_name("DOMException"), ErrorKind::Other);
  EXPECT_EQ(telemetry_minute(1718000099), 1718000040);
  EXPECT_EQ(telemetry_minute(-1), -60);
  EXPECT_TRUE(TelemetryEvent{TelemetryEvent::InterfaceCrashed{}}.is_crash_report());
}

TEST(TelemetryRecords, ConsentDefaultsAndQueue) {
  for (const char* text : {"{}", "[]"}) EXPECT_EQ(TelemetryConsent::from_json_text(text).value(), TelemetryConsent{});
  EXPECT_EQ(TelemetryConsent::from_json_text(R"({"decided":true})").value(),
            (TelemetryConsent{true, false, false, ""}));
  EXPECT_EQ(TelemetryConsent::from_json_text(R"([true,true])").value(), (TelemetryConsent{true, true, false, ""}));
  EXPECT_FALSE(TelemetryConsent::from_json_text(R"({"install_id":null})").has_value());
  EXPECT_EQ(TelemetryConsent{}.serialize(),
            R"({"decided":false,"crash_reports":false,"usage_analytics":false,"install_id":""})");
  EXPECT_EQ(json::write_text(TelemetryQueueDto{}), R"({"endpoint_configured":true,"total":0,"events":[]})");
}

}  // namespace
}  // namespace brindlecrest::desktop::dto
