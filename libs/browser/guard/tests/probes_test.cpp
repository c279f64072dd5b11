#include "browser/guard/probes.hpp"

#include <gtest/gtest.h>

#include "browser/cdp/json_support.hpp"

namespace brindlecrest::browser::guard {
namespace {

Json parse(const char* text) { return *cdp::parse_json_text(text); }

TEST(EnvironmentProbes, PrimaryScreenIsTheBooleanPrimaryElseTheFirst) {
  struct Case {
    const char* reply;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"screenInfos":[{"id":1},{"id":2,"isPrimary":true}]})", R"({"id":2,"isPrimary":true})"},
      {R"({"screenInfos":[{"id":1},{"id":2,"isPrimary":"true"}]})", R"({"id":1})"},
      {R"({"screenInfos":[]})", std::nullopt},
      {R"({"screenInfos":{}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto got = primary_screen_info(parse(c.reply));
    EXPECT_EQ(got ? std::optional<std::string>(cdp::write_compact(*got)) : std::nullopt, c.want);
  }
}

TEST(EnvironmentProbes, GeolocationOverrideCarriesAccuracy) {
  EXPECT_EQ(cdp::write_compact(*geolocation_override(true, 10, -180)),
            R"({"accuracy":5000.0,"latitude":10.0,"longitude":-180.0})");
  EXPECT_FALSE(geolocation_override(false, 1, 2));
}

TEST(EnvironmentProbes, LinuxMayReportAnEmptyPlatformVersion) {
  auto linux_hints = read_client_hints(
      parse(R"({"architecture":"x86","bitness":"64","model":"","platform":"Linux","platformVersion":"","wow64":false})"));
  ASSERT_TRUE(linux_hints);
  EXPECT_EQ(linux_hints->platform_version, "");
  EXPECT_EQ(linux_hints->architecture, "x86");
  EXPECT_EQ(linux_hints->bitness, "64");
  EXPECT_FALSE(read_client_hints(parse(R"({"architecture":"x86","platform":"Windows","platformVersion":""})")));
  EXPECT_FALSE(read_client_hints(parse(R"({"architecture":"","platform":"Linux","platformVersion":""})")));
  EXPECT_EQ(read_client_hints(parse(R"({"architecture":"arm","platform":"macOS","platformVersion":"14.1.0"})"))->platform_version,
            "14.1.0");
}

}  // namespace
}  // namespace brindlecrest::browser::guard
