// The inspector from the front end's side of the headless bridge, on a profile started with the
// real browser: inspect mode reports what the user clicks (in a cross-site frame too), a stored
// target is checked and repaired after the page changed, and bad input gets clear errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "bridge_client_support.hpp"
#include "browser/launch/identity.hpp"
#include "browser/sync/tests/browser_driver.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop_process.hpp"
#include "platform/app_paths.hpp"
#include "storage/profile_repo.hpp"
#include "storage/settings_repo.hpp"
#include "support/chromium.hpp"
#include "support/loopback_http.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using brindlecrest::testing::LoopbackHttpServer;
using core::json::Value;
using desktop::testing::BridgeClient;
using desktop::testing::browser_of;
using desktop::testing::kExe;
using desktop::testing::Process;

constexpr auto kWait = std::chrono::seconds(90);

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BC_SOURCE_DIR "/tests/fixtures/inspector/") + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shop page, with its partner frame on another site (localhost against 127.0.0.1).
class Shop {
 public:
  Shop()
      : partner_([](const std::string&) -> LoopbackHttpServer::Response { return {.body = fixture("frame.html")}; }),
        shop_([this](const std::string& req) -> LoopbackHttpServer::Response {
          if (!LoopbackHttpServer::is_get(req, "/shop.html")) return {.status = 404};
          std::string body = fixture("shop.html");
          body.replace(body.find("__CROSS_ORIGIN__"), 16, "http://localhost:" + std::to_string(partner_.port()));
          return {.body = body};
        }) {}
  std::string url() const { return shop_.url("/shop.html"); }

 private:
  LoopbackHttpServer partner_;
  LoopbackHttpServer shop_;
};

// The front end: calls, and the "inspector:element_inspected" payloads that arrive meanwhile.
class FrontEnd : public desktop::testing::FrontEndSession {
 public:
  explicit FrontEnd(const std::string& address) : FrontEndSession(address, kWait) {}

  // Waits (bounded) until `n` elements were reported.
  bool inspected(std::size_t n, std::chrono::steady_clock::duration bound = kWait) {
    return until([&] { return inspected_.size() >= n; }, bound);
  }
  Value element(std::size_t i) const { return inspected_.at(i); }

 private:
  void on_event(const std::string& name, const Value& payload) override {
    if (name == "inspector:element_inspected") inspected_.push_back(payload);
  }

  std::vector<Value> inspected_;
};

std::string error_of(const Value& reply) { return core::json::write_compact(reply["error"]); }
std::string data_of(const Value& reply) { return core::json::write_compact(reply["data"]); }

class InspectorE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
    chrome = brindlecrest::testing::chromium_binary();
    if (!chrome) GTEST_SKIP() << "no browser binary";
    seed();
    std::vector<std::pair<std::string, std::string>> env = {
        {"BRINDLECREST_CHROME_BIN", chrome->string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    if (brindlecrest::testing::running_as_root()) env.emplace_back("BRINDLECREST_FORCE_NO_SANDBOX", "1");
    app = std::make_unique<Process>(std::vector<std::string>{"--headless", "--data-dir", data().string(), "--port", "0"},
                                    env);
    auto line = app->line_with("Open http://127.0.0.1:");
    ASSERT_TRUE(line) << "the application announced no address: " << app->errors();
    front = std::make_unique<FrontEnd>(line->substr(line->find("http://")));
    ASSERT_TRUE(front->connected());
  }

  fs::path data() const { return temp / "data"; }

  void seed() {
    fs::create_directories(data());
    app::install_secret_codec();
    auto db = app::open_database(platform::AppPaths(data()));
    ASSERT_TRUE(db) << db.error().display();
    proto::AppSettings settings;
    settings.min_available_ram_mb = 0;
    settings.max_cpu_percent = 101.0f;
    ASSERT_TRUE(storage::SettingsRepository(*db).save_app_settings(settings));
    storage::ProfileRecord p;
    p.id = "shop";
    p.name = "Shop";
    p.fingerprint = browser::launch::generate_fingerprint(0x5eed'0044'0000ULL, "Windows", 120);
    p.fingerprint->timezone_id = "UTC";
    p.created_at = p.updated_at = 1;
    ASSERT_TRUE(storage::ProfileRepository(*db).save_profiles({p}));
  }

  std::optional<fs::path> chrome;
  brindlecrest::testing::TempDir temp;
  std::unique_ptr<Process> app;
  std::unique_ptr<FrontEnd> front;
};

TEST_F(InspectorE2e, BadInputIsRefusedClearlyBeforeAnyPageIsTouched) {
  const std::string huge(100 * 1024, 'a');
  struct Case {
    const char* command;
    std::string args;
    const char* code;
    const char* details_start;
  } const cases[] = {
      {"start_inspector", R"({"profileId":"../etc"})", "InvalidInput", "Artifact sandbox violation: Invalid profile_id '../etc'"},
      {"stop_inspector", R"({"profileId":"a\\b"})", "InvalidInput", "Artifact sandbox violation: Invalid profile_id 'a\\b'"},
      {"validate_target_selector", R"({"profileId":"a\\b","target":{"primary_selector":"#x"}})", "InvalidInput",
       "Artifact sandbox violation: "},
      {"repair_target_selector", R"({"profileId":"","target":{"primary_selector":"#x"}})", "InvalidInput",
       "Artifact sandbox violation: "},
      {"start_inspector", R"({"profileId":"nobody"})", "Conflict", "Profile nobody is not running or no CDP session found"},
      {"start_inspector", R"({"profileId":"shop"})", "Conflict", "Profile shop is not running or no CDP session found"},
      {"test_highlight_selector",
       R"({"profileId":"shop","selector":{"primary_selector":")" + huge + R"(","fallback_xpath":"//a"}})", "Conflict",
       "Profile shop is not running"},
      {"repair_target_selector", R"({"profileId":"shop","target":{"primary_selector":"#x"}})", "Conflict",
       "Profile shop is not running"},
      {"validate_target_selector", R"({"profileId":"shop","target":{"primary_selector":"#)" + huge + R"("}})", "Conflict",
       "Profile shop is not running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 80));
    const Value reply = front->call(c.command, c.args);
    EXPECT_EQ(reply["error"].get_string("code"), c.code) << error_of(reply);
    EXPECT_TRUE(std::string(reply["error"].get_string("details").value_or("")).starts_with(c.details_start))
        << error_of(reply);
  }
  // Switching off what was never on is no error.
  EXPECT_EQ(data_of(front->call("stop_inspector", R"({"profileId":"nobody"})")), "true");
}

TEST_F(InspectorE2e, InspectModeReportsClickedElementsAndATargetIsRepairedAfterThePageChanged) {
  Shop shop;
  const Value started = front->call("start_profile", R"({"profileId":"shop","mode":"chrome","customUrl":")" +
                                                         shop.url() + R"("})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started);
  core::async::Runtime runtime;
  const auto target = browser_of(data());
  ASSERT_TRUE(target) << "no browser of the profile found";
  browser::sync::testing::DrivenBrowser page(runtime, *target);
  ASSERT_TRUE(page.ready());
  ASSERT_TRUE(page.open(shop.url()));

  // A hostile selector reaches the page as plain text: nothing runs, nothing is found.
  const Value hostile = front->call(
      "test_highlight_selector",
      R"({"profileId":"shop","selector":{"primary_selector":"\"); window.__pwned = 1; (\"",)"
      R"("fallback_xpath":"//*[@id=''] | //script\u0000","semantic_anchor":null}})");
  EXPECT_EQ(data_of(hostile), "false") << error_of(hostile);
  EXPECT_EQ(page.json("JSON.stringify(window.__pwned === undefined)")->as_bool(), true);

  // A second start replaces the first: each pick is still reported once.
  ASSERT_EQ(data_of(front->call("start_inspector", R"({"profileId":"shop"})")), "true");
  ASSERT_EQ(data_of(front->call("start_inspector", R"({"profileId":"shop"})")), "true");
  ASSERT_TRUE(page.click("buy"));
  ASSERT_TRUE(front->inspected(1)) << "no element was reported";
  EXPECT_FALSE(front->inspected(2, std::chrono::milliseconds(500))) << "one pick, one report";
  const Value buy = front->element(0);
  EXPECT_EQ(buy.get_string("tag_name"), "BUTTON");
  EXPECT_EQ(buy["tri_selector"].get_string("primary_selector"), "[data-testid='buy-btn']");
  EXPECT_EQ(buy["tri_selector"].get_string("fallback_xpath"), "//button[normalize-space()='Buy now']");
  EXPECT_EQ(buy.get_string("inner_text"), "Buy now");
  EXPECT_EQ(buy.get_bool("is_interactive"), true);
  EXPECT_EQ(page.json("JSON.stringify(window.__clicks)")->as_i64(), 0) << "the pick took the click";

  // A field of the cross-site partner frame is reported as well, described in its own process.
  const auto field = page.json("window.frameField()");
  ASSERT_TRUE(field);
  for (int i = 0; i < 20 && !front->inspected(2, std::chrono::milliseconds(500)); ++i) {
    ASSERT_TRUE(page.click(*field->get_f64("x"), *field->get_f64("y")));
  }
  ASSERT_TRUE(front->inspected(2)) << "the cross-site frame's field was not reported";
  EXPECT_EQ(front->element(1).get_string("tag_name"), "INPUT");
  EXPECT_EQ(front->element(1)["tri_selector"].get_string("primary_selector"), "#coupon");

  // What the inspector built finds its element again.
  const Value lit = front->call("test_highlight_selector", R"({"profileId":"shop","selector":)" +
                                                               core::json::write_compact(buy["tri_selector"]) + "}");
  EXPECT_EQ(data_of(lit), "true") << error_of(lit);

  ASSERT_EQ(data_of(front->call("stop_inspector", R"({"profileId":"shop"})")), "true");
  ASSERT_TRUE(page.click("buy"));
  EXPECT_EQ(page.json("JSON.stringify(window.__clicks)")->as_i64(), 1) << "with the mode off the page gets the click";
  EXPECT_FALSE(front->inspected(3, std::chrono::milliseconds(500)));

  // The stored target: its primary is the test id, its candidates the id and the text.
  const std::string stored =
      R"({"primary_selector":"[data-testid='buy-btn']","tag_name":"button","text_hint":"Buy","confidence":0.9,)"
      R"("candidates":[{"selector":"#buy","selector_type":"css","confidence":0.55},)"
      R"({"selector":".btn","selector_type":"css","confidence":0.4}]})";
  const auto args = [&](const std::string& t) { return R"({"profileId":"shop","target":)" + t + "}"; };
  const Value fresh = front->call("validate_target_selector", args(stored));
  EXPECT_EQ(fresh["data"]["status"].get_string("type"), "FoundUnique") << error_of(fresh);
  const Value nothing_to_do = front->call("repair_target_selector", args(stored));
  EXPECT_EQ(nothing_to_do["data"].get_string("reasoning"), "Target primary selector is already valid and unique on page");

  ASSERT_EQ(page.json("window.redesign()")->as_bool(), true);
  const Value broken = front->call("validate_target_selector", args(stored));
  EXPECT_EQ(broken["data"]["matched_candidate"].get_string("selector"), "#buy") << data_of(broken);
  ASSERT_TRUE(broken["data"]["diagnostics"].if_array());
  EXPECT_EQ(core::json::write_compact(broken["data"]["diagnostics"].if_array()->at(0)),
            R"("Candidate '[data-testid='buy-btn']': 0 matches")");

  const Value repaired = front->call("repair_target_selector", args(stored));
  ASSERT_EQ(repaired.get_bool("ok"), true) << error_of(repaired);
  const Value& outcome = repaired["data"];
  EXPECT_EQ(outcome.get_bool("repaired"), true) << data_of(repaired);
  EXPECT_EQ(outcome.get_string("new_primary_selector"), "#buy");
  EXPECT_EQ(outcome["repaired_target"].get_string("primary_selector"), "#buy");
  ASSERT_TRUE(outcome["repaired_target"]["candidates"].if_array());
  const auto& candidates = *outcome["repaired_target"]["candidates"].if_array();
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(core::json::write_compact(candidates[2]),
            R"({"confidence":0.3,"selector":"[data-testid='buy-btn']","selector_type":"css"})");
  ASSERT_TRUE(outcome["diagnostics"].if_array());
  EXPECT_EQ(core::json::write_compact(outcome["diagnostics"].if_array()->back()),
            R"x("Repaired target: replaced broken primary '[data-testid='buy-btn']' with working fallback '#buy' (confidence: 0.70)")x");

  // Stopping the profile ends its inspect mode; the commands then say it is not running.
  ASSERT_EQ(data_of(front->call("start_inspector", R"({"profileId":"shop"})")), "true");
  ASSERT_EQ(front->call("stop_profile", R"({"profileId":"shop"})").get_bool("ok"), true);
  EXPECT_EQ(data_of(front->call("stop_inspector", R"({"profileId":"shop"})")), "true");
  EXPECT_EQ(front->call("start_inspector", R"({"profileId":"shop"})")["error"].get_string("code"), "Conflict");
}

TEST_F(InspectorE2e, AHugeSelectorOnARunningPageIsAnswered) {
  Shop shop;
  const Value started = front->call("start_profile", R"({"profileId":"shop","mode":"chrome","customUrl":")" +
                                                         shop.url() + R"("})");
  ASSERT_EQ(started.get_bool("ok"), true) << error_of(started);
  const std::string huge(100 * 1024, 'a');
  const Value reply = front->call("validate_target_selector",
                                  R"({"profileId":"shop","target":{"primary_selector":"#)" + huge + R"("}})");
  ASSERT_TRUE(reply.is_object()) << "no reply to a 100 kB selector";
  EXPECT_EQ(reply["data"]["status"].get_string("type"), "NotFound") << error_of(reply).substr(0, 400);
}

}  // namespace
}  // namespace brindlecrest::desktop
