// The input synchronizer from the front end's side of the headless bridge, on profiles the
// application started in the real browser: a session does not outlive its browsers (an emergency
// stop, a master or a slave whose browser ends on its own); the front end hears it end, and the
// profiles are free for a workflow again.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;
using browser::sync::testing::DrivenBrowser;
using browser::sync::testing::FixtureSite;
using core::json::Value;
using desktop::testing::browser_of;
using desktop::testing::kExe;
using desktop::testing::Process;

constexpr auto kWait = std::chrono::seconds(90);

std::string error_of(const Value& reply) { return core::json::write_compact(reply["error"]); }

class SyncBridgeE2e : public ::testing::Test {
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
    front = std::make_unique<desktop::testing::FrontEndSession>(line->substr(line->find("http://")), kWait);
    ASSERT_TRUE(front->connected());
  }
  void TearDown() override {
    pages.clear();
    if (app) {
      ::kill(app->pid(), SIGTERM);
      EXPECT_EQ(app->wait(std::chrono::seconds(60)), 0) << app->errors();
    }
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
    std::vector<storage::ProfileRecord> profiles;
    for (const std::string id : {"m", "s1", "s2"}) {
      storage::ProfileRecord p;
      p.id = id;
      p.name = "Profile " + id;
      p.fingerprint = browser::launch::generate_fingerprint(0x5eed'0063'0000ULL + profiles.size(), "Windows", 120);
      p.fingerprint->timezone_id = "UTC";
      p.created_at = p.updated_at = 1;
      profiles.push_back(std::move(p));
    }
    ASSERT_TRUE(storage::ProfileRepository(*db).save_profiles(profiles));
  }

  // Starts the profiles in Chrome mode and opens the fixture form in each, driven from here.
  void start_browsers(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      const auto started = front->call("start_profile", R"({"profileId":")" + id + R"(","mode":"chrome"})");
      ASSERT_EQ(started.get_bool("ok"), true) << id << ": " << error_of(started);
      const auto target = browser_of(data() / "staging" / id);
      ASSERT_TRUE(target) << "no browser of profile " << id;
      auto page = std::make_unique<DrivenBrowser>(runtime, *target);
      ASSERT_TRUE(page->ready()) << id;
      ASSERT_TRUE(page->open(site.url("/form.html"))) << id;
      pages[id] = std::move(page);
    }
  }

  Value ok(const std::string& command, const std::string& args = "{}") {
    auto reply = front->call(command, args);
    EXPECT_EQ(reply.get_bool("ok"), true) << command << ": " << error_of(reply);
    return reply["data"];
  }
  std::string field(const std::string& id) {
    auto s = pages.at(id)->state();
    return s ? std::string(s->get_string("name").value_or("(none)")) : "(no page)";
  }
  // The "synchronizer:session-ended" events so far.
  std::vector<Value> ended() const { return front->payloads("synchronizer:session-ended"); }
  // Whether the front end heard that the slave left the session.
  bool stopped_slave(const std::string& session, const std::string& profile) const {
    for (const auto& e : front->payloads("synchronizer:slave-state-changed")) {
      if (e.get_string("session_id") == session && e.get_string("profile_id") == profile &&
          e.get_string("state") == "Terminated")
        return true;
    }
    return false;
  }
  // The gate's answer for an action on a profile: "allowed" or the reason code.
  std::string check(const std::string& action, const std::string& profile) {
    const auto d = ok("check_action_allowed", R"({"action":")" + action + R"(","target":{"profile_id":")" + profile + R"("}})");
    if (d.get_bool("allowed") == true) return "allowed";
    return std::string(d.get_string("reason_code").value_or("?"));
  }
  // No session is left, and none of the profiles is held by one.
  void expect_no_session() {
    const auto none = front->call("get_synchronizer_telemetry", "{}");
    EXPECT_EQ(none["error"].get_string("details"), "Synchronizer session not active") << error_of(none);
    for (const char* id : {"m", "s1", "s2"}) EXPECT_EQ(check("StartWorkflow", id), "allowed") << id;
  }
  // Runs the saved workflow on a running profile; its end status.
  std::string run_workflow(const std::string& profile) {
    const auto run = ok("execute_workflow", R"({"profileId":")" + profile + R"(","workflowId":"title"})");
    const std::string id(run.get_string("run_id").value_or(""));
    if (id.empty()) return "not started";
    std::string status;
    (void)front->until([&] {
      status = ok("get_run_summary", R"({"runId":")" + id + R"("})").get_string("status").value_or("");
      return status == "Completed" || status == "Failed" || status == "Cancelled";
    });
    return status;
  }

  std::optional<fs::path> chrome;
  brindlecrest::testing::TempDir temp;
  std::unique_ptr<Process> app;
  std::unique_ptr<desktop::testing::FrontEndSession> front;
  core::async::Runtime runtime;
  FixtureSite site;
  std::map<std::string, std::unique_ptr<DrivenBrowser>> pages;
};

// A workflow that needs a page of its own profile, saved once.
constexpr std::string_view kWorkflow = R"({"workflow":{"id":"title","name":"Title","nodes":[)"
                                       R"({"id":"s","kind":{"type":"Start"}},)"
                                       R"({"id":"e","kind":{"type":"Evaluate","config":{"expression":"document.title","return_variable":["t"]}}}],)"
                                       R"("edges":[{"id":"a","source":"s","target":"e"}]}})";

TEST_F(SyncBridgeE2e, AnEmergencyStopEndsTheSessionAndAWorkflowRunsAfterIt) {
  start_browsers({"m", "s1"});
  const auto started = ok("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"Text"})");
  const std::string session(started.get_string("session_id").value_or(""));
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(check("StartWorkflow", "m"), "SYNC_ACTIVE") << "the session holds its profiles while it runs";

  EXPECT_EQ(core::json::write_compact(ok("stop_all_profiles")), "2");
  ASSERT_TRUE(front->until([&] { return !ended().empty(); })) << "the front end never hears the session end";
  EXPECT_EQ(ended().size(), 1u);
  EXPECT_EQ(ended()[0].get_string("session_id"), session);
  EXPECT_EQ(ended()[0].get_string("master_profile_id"), "m");
  EXPECT_TRUE(stopped_slave(session, "s1"));
  expect_no_session();

  // The profile runs a workflow again, as it did before the session.
  ok("save_workflow", std::string(kWorkflow));
  start_browsers({"m"});
  EXPECT_EQ(run_workflow("m"), "Completed");
}

TEST_F(SyncBridgeE2e, AMasterWhoseBrowserEndsOnItsOwnEndsTheSession) {
  start_browsers({"m", "s1"});
  const auto started = ok("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"Text"})");
  const std::string session(started.get_string("session_id").value_or(""));
  ASSERT_EQ(::kill(pages.at("m")->pid(), SIGKILL), 0);

  ASSERT_TRUE(front->until([&] { return !ended().empty(); })) << "the front end never hears the session end";
  EXPECT_EQ(ended()[0].get_string("session_id"), session);
  EXPECT_TRUE(stopped_slave(session, "s1"));
  expect_no_session();
  // The slave's browser runs on, free for a workflow.
  ok("save_workflow", std::string(kWorkflow));
  EXPECT_EQ(run_workflow("s1"), "Completed");
}

TEST_F(SyncBridgeE2e, ASlaveWhoseBrowserEndsOnItsOwnLeavesAndTheOthersGoOn) {
  start_browsers({"m", "s1", "s2"});
  const auto started =
      ok("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1","s2"],"inputMode":"Text"})");
  const std::string session(started.get_string("session_id").value_or(""));
  ASSERT_EQ(::kill(pages.at("s2")->pid(), SIGKILL), 0);

  EXPECT_TRUE(front->until([&] { return stopped_slave(session, "s2"); }));
  EXPECT_TRUE(front->until([&] { return check("StartWorkflow", "s2") == "allowed"; })) << check("StartWorkflow", "s2");
  EXPECT_EQ(check("StartWorkflow", "s1"), "SYNC_ACTIVE");
  EXPECT_EQ(check("StartWorkflow", "m"), "SYNC_ACTIVE");
  EXPECT_TRUE(ended().empty()) << "the session goes on with its master and one slave";
  const auto t = ok("get_synchronizer_telemetry");
  EXPECT_EQ(t.get_u64("active_slaves_count"), 1u) << core::json::write_compact(t);

  EXPECT_EQ(core::json::write_compact(ok("stop_synchronizer")), "true");
  ASSERT_TRUE(front->until([&] { return !ended().empty(); }));
  EXPECT_EQ(ended()[0].get_string("session_id"), session);
  EXPECT_EQ(ended().size(), 1u);
  expect_no_session();
}

}  // namespace
}  // namespace brindlecrest::desktop
