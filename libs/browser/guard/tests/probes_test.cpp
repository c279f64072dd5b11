#include "browser/guard/probes.hpp"

#include <gtest/gtest.h>

#include "browser/cdp/json_support.hpp"
#include "browser/cdp/tests/run_support.hpp"
#include "browser/guard/tests/fake_browser.hpp"

namespace brindlecrest::browser::guard {
namespace {

Json parse(const char* text) { return *cdp::parse_json_text(text); }

// The probe page's creation and attach; none for any other command.
std::optional<testing::FakeBrowser::Answer> probe_page(const testing::SentCommand& cmd) {
  testing::FakeBrowser::Answer a;
  if (cmd.method == "Target.createTarget") {
    a.result = R"({"targetId":"H"})";
  } else if (cmd.method == "Target.attachToTarget") {
    a.result = R"({"sessionId":"HS"})";
  } else if (cmd.method == "Page.navigate") {
    a.result = R"({"frameId":"H","loaderId":"L"})";
  } else {
    return std::nullopt;
  }
  return a;
}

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

TEST(EnvironmentProbes, LookupAnswerGivesAPositionOnlyWhenItSucceededInRange) {
  const struct {
    const char* answer;
    const char* position;  // none: no override
  } cases[] = {
      {R"({"success":true,"latitude":48.85,"longitude":2.35})",
       R"({"accuracy":5000.0,"latitude":48.85,"longitude":2.35})"},
      {R"({"success":true,"latitude":90,"longitude":-180})", R"({"accuracy":5000.0,"latitude":90.0,"longitude":-180.0})"},
      {R"({"success":false,"latitude":48.85,"longitude":2.35})", nullptr},
      {R"({"latitude":48.85,"longitude":2.35})", nullptr},
      {R"({"success":"true","latitude":48.85,"longitude":2.35})", nullptr},
      {R"({"success":true,"latitude":90.5,"longitude":2})", nullptr},
      {R"({"success":true,"latitude":"48.85","longitude":2.35})", nullptr},
      {R"({"success":true,"latitude":48.85})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto position = geolocation_from_answer(parse(c.answer));
    if (c.position == nullptr) {
      EXPECT_FALSE(position.has_value());
    } else {
      ASSERT_TRUE(position.has_value());
      EXPECT_EQ(cdp::write_compact(*position), c.position);
    }
  }
}

TEST(EnvironmentProbes, AnEarlyLookupReplacesTheHiddenPage) {
  testing::FakeBrowser fake;
  fake.on([](const testing::SentCommand& c, int) { return probe_page(c); });
  auto client = cdp::testing::run(cdp::CdpClient::connect(fake.peer.ws_url()));
  ASSERT_TRUE(client.has_value());
  ProbeOptions options;
  int asked = 0;
  options.exit_position = [&asked]() -> boost::asio::awaitable<std::optional<Json>> {
    ++asked;
    co_return geolocation_override(true, 35.0, 139.0);
  };
  auto decision = cdp::testing::run(probe_exit_geolocation(*client, std::nullopt, options));
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(cdp::write_compact(*decision), R"({"accuracy":5000.0,"latitude":35.0,"longitude":139.0})");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fake.methods().empty());
  // A decision the caller already holds still wins over the lookup.
  auto known = cdp::testing::run(probe_exit_geolocation(*client, KnownGeolocation(std::in_place, std::nullopt), options));
  EXPECT_FALSE(known.has_value());
  EXPECT_EQ(asked, 1);
}

TEST(EnvironmentProbes, LinuxMayReportAnEmptyPlatformVersion) {
  auto linux_hints = read_client_hints(parse(
      R"({"architecture":"x86","bitness":"64","model":"","platform":"Linux","platformVersion":"","wow64":false})"));
  ASSERT_TRUE(linux_hints);
  EXPECT_EQ(linux_hints->platform_version, "");
  EXPECT_EQ(linux_hints->architecture, "x86");
  EXPECT_EQ(linux_hints->bitness, "64");
  EXPECT_FALSE(read_client_hints(parse(R"({"architecture":"x86","platform":"Windows","platformVersion":""})")));
  EXPECT_FALSE(read_client_hints(parse(R"({"architecture":"","platform":"Linux","platformVersion":""})")));
  EXPECT_EQ(read_client_hints(parse(R"({"architecture":"arm","platform":"macOS","platformVersion":"14.1.0"})"))
                ->platform_version,
            "14.1.0");
}


TEST(EnvironmentProbes, HintsProbeAsksAgainOnlyUntilTheBrowserAnswers) {
  struct Case {
    const char* name;
    const char* answer;  // what the page gives once it is ready
    bool accepted;
  };
  const Case cases[] = {
      {"usable hints", R"({"architecture":"x86","bitness":"64","platform":"Linux","platformVersion":""})", true},
      // A user agent on the command line empties the architecture: refused, and final.
      {"emptied hints", R"({"architecture":"","bitness":"","platform":"Linux","platformVersion":""})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeBrowser fake;
    const std::string answer = c.answer;
    fake.on([answer](const testing::SentCommand& cmd, int nth) -> std::optional<testing::FakeBrowser::Answer> {
      if (auto page = probe_page(cmd)) return page;
      testing::FakeBrowser::Answer a;
      if (cmd.method == "Runtime.evaluate" && cmd.params.find("getHighEntropyValues") != std::string::npos) {
        // Not ready on the first ask.
        a.result = nth == 0 ? R"({"result":{"type":"object","value":null}})"
                            : R"({"result":{"type":"object","value":)" + answer + "}}";
      } else {
        return std::nullopt;
      }
      return a;
    });
    auto client = cdp::testing::run(CdpClient::connect(fake.peer.ws_url()));
    ASSERT_TRUE(client);
    ProbeOptions options;
    options.hints_window = std::chrono::seconds(30);
    options.hints_retry = std::chrono::milliseconds(10);
    auto hints = cdp::testing::run(probe_native_client_hints(*client, options));
    EXPECT_EQ(hints.client_hints.has_value(), c.accepted);
    int asked = 0;
    for (const auto& cmd : fake.sent()) asked += cmd.params.find("getHighEntropyValues") != std::string::npos;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(fake.methods("").back(), "Target.closeTarget");
  }
}

// The version page is reached by a navigation of a blank page already attached, and asked only
// once that navigation answered: a page opened straight at it answers from its blank document,
// or not at all, while it moves into the version page's process. A navigation that fails leaves
// nothing measured and the page closed.
TEST(EnvironmentProbes, NativeValuesAreAskedOfTheVersionPageOnlyOnceItIsThere) {
  const struct {
    const char* name;
    const char* navigated;  // the navigation's result; none: an error reply
    bool measured;
  } cases[] = {
      {"navigated", R"({"frameId":"H","loaderId":"L"})", true},
      {"navigation failed", R"({"frameId":"H","errorText":"net::ERR_ABORTED"})", false},
      {"navigation refused", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeBrowser fake;
    const char* navigated = c.navigated;
    fake.on([navigated](const testing::SentCommand& cmd, int) -> std::optional<testing::FakeBrowser::Answer> {
      testing::FakeBrowser::Answer a;
      if (cmd.method == "Page.navigate") {
        if (navigated) a.result = navigated;
        else a.error = std::pair<int, std::string>(-32000, "Cannot navigate to invalid URL");
        return a;
      }
      if (auto page = probe_page(cmd)) return page;
      if (cmd.method != "Runtime.evaluate") return std::nullopt;
      a.result =
          cmd.params.find("getHighEntropyValues") != std::string::npos
              ? R"({"result":{"type":"object","value":{"architecture":"x86","bitness":"64","platform":"Linux","platformVersion":""}}})"
              : R"({"result":{"type":"object","value":{"memory":8,"concurrency":6,"ratio":1}}})";
      return a;
    });
    auto client = cdp::testing::run(CdpClient::connect(fake.peer.ws_url()));
    ASSERT_TRUE(client);
    auto hints = cdp::testing::run(probe_native_client_hints(*client, {}));
    EXPECT_EQ(hints.client_hints.has_value(), c.measured);
    EXPECT_EQ(hints.concurrency, c.measured ? std::optional<double>(6) : std::nullopt);
    std::vector<std::string> asked;
    for (const auto& cmd : fake.sent()) {
      if (cmd.method == "Target.createTarget")
        asked.push_back("open " + std::string(*parse(cmd.params.c_str()).get_string("url")));
      if (cmd.method == "Page.navigate")
        asked.push_back("navigate " + std::string(*parse(cmd.params.c_str()).get_string("url")));
      if (cmd.method == "Runtime.evaluate") asked.push_back("evaluate");
      if (cmd.method == "Target.closeTarget") asked.push_back("close");
    }
    std::vector<std::string> want = {"open about:blank", "navigate chrome://version/"};
    if (c.measured) want.insert(want.end(), {"evaluate", "evaluate"});
    want.push_back("close");
    EXPECT_EQ(asked, want);
  }
}

TEST(NativeHintsCache, MeasuresOncePerBuildKeyAndKeepsNothingUnmeasured) {
  struct Case {
    const char* name;
    const char* key;
    bool probe_opens;  // whether the probe target can be created
    int probes;        // hints probes over three starts
  };
  const Case cases[] = {
      {"one build", "build-a", true, 1},
      {"no key", "", true, 3},
      {"nothing measured", "build-a", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeBrowser fake;
    const bool opens = c.probe_opens;
    fake.on([opens](const testing::SentCommand& cmd, int) -> std::optional<testing::FakeBrowser::Answer> {
      testing::FakeBrowser::Answer a;
      if (cmd.method == "Target.createTarget" && !opens) {
        a.error = std::pair<int, std::string>(-32000, "no");
        return a;
      }
      if (auto page = probe_page(cmd)) return page;
      if (cmd.method != "Runtime.evaluate") return std::nullopt;
      const bool high_entropy = cmd.params.find("getHighEntropyValues") != std::string::npos;
      a.result =
          high_entropy
              ? R"({"result":{"type":"object","value":{"architecture":"x86","bitness":"64","platform":"Linux","platformVersion":""}}})"
              : R"({"result":{"type":"object","value":{"memory":8,"ratio":1,"glVendor":"V","glRenderer":"R"}}})";
      return a;
    });
    auto client = cdp::testing::run(CdpClient::connect(fake.peer.ws_url()));
    ASSERT_TRUE(client);
    ProbeOptions options;
    options.native_hints_cache = std::make_shared<NativeHintsCache>();
    options.build_key = c.key;
    const KnownGeolocation no_position{std::optional<Json>()};
    for (int i = 0; i < 3; ++i) {
      auto probe = cdp::testing::run(probe_environment(*client, no_position, options));
      EXPECT_EQ(probe.native_hints.gl_renderer.has_value(), opens);
      EXPECT_EQ(probe.native_hints.client_hints.has_value(), opens);
    }
    int probes = 0;
    for (const auto& cmd : fake.sent()) probes += cmd.method == "Target.createTarget";
    EXPECT_EQ(probes, c.probes);
  }
}

}  // namespace
}  // namespace brindlecrest::browser::guard
