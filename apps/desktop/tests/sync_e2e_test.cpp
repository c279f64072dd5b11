// The input synchronizer through its commands, on profiles the application started in the real
// browser: two slaves follow the master's clicks, typing and scrolling on the fixture page, the
// telemetry gives each slave's latency, a slave whose browser closes is reported while the other
// goes on, and the session stops within its limit even when the master's browser has hung.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/sync/tests/browser_driver.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/log/capture.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/events/profile_status.hpp"
#include "desktop/events/shutdown.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "state_fixture.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "sync_access.hpp"

namespace brindlecrest::desktop {
namespace {

using brindlecrest::testing::eventually;
using browser::sync::testing::DrivenBrowser;
using browser::sync::testing::FixtureSite;
using core::json::Value;

constexpr auto kFollow = std::chrono::seconds(30);

class SyncE2e : public testing::StateTest {
 protected:
  void SetUp() override {
    BC_REQUIRE_CHROMIUM();
    testing::StateTest::SetUp();
    ASSERT_TRUE(testing::admit_every_start(*state));
    std::uint64_t seed = 0x5eed'0045'0001ULL;
    for (const std::string id : {"m", "s1", "s2"}) {
      auto failed = testing::launch_headless_profile(runtime, *state, id, dir / "staging", seed++);
      ASSERT_FALSE(failed) << id << ": " << *failed;
      browser::cdp::CdpTarget target{state->services().process_manager->pid_of(id), nullptr,
                                     state->services().process_manager->debug_port_of(id)};
      pages.push_back(std::make_unique<DrivenBrowser>(runtime, target));
      ASSERT_TRUE(pages.back()->ready()) << id;
      ASSERT_TRUE(pages.back()->open(site.url("/form.html"))) << id;
    }
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), app.get(), "main", &runtime});
    // The application's own watch on the browsers, which takes an exited one out of everything.
    forwarder = runtime.spawn(events::forward_profile_status(events::ProfileStatusDeps::from(state->services()), app, std::chrono::milliseconds(200)));
  }
  void TearDown() override {
    forwarder.abort();
    for (const char* id : {"m", "s1", "s2"}) {
      if (auto pid = state ? state->services().process_manager->pid_of(id) : std::nullopt) ::kill(static_cast<pid_t>(*pid), SIGCONT);
    }
    pages.clear();
    if (state) (void)runtime.block_on(events::graceful_shutdown(state));
  }

  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  Value reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    auto v = core::json::parse(a.json);
    return v ? std::move(*v) : Value();
  }
  const Value* slave_of(const Value& telemetry, const std::string& id) {
    if (const auto* slaves = telemetry.get_array("slaves")) {
      for (const auto& s : *slaves)
        if (s.get_string("profile_id") == id) return &s;
    }
    return nullptr;
  }
  // The slave-state events the front end got, as "profile state".
  bool announced(const std::string& profile, const std::string& state_name) {
    for (const auto& e : app->events()) {
      if (!e.starts_with("synchronizer:slave-state-changed ")) continue;
      auto payload = core::json::parse(e.substr(e.find(' ') + 1));
      if (payload && payload->get_string("profile_id") == profile && payload->get_string("state") == state_name)
        return true;
    }
    return false;
  }
  std::string page_state(DrivenBrowser& page) {
    auto s = page.state();
    return s ? core::json::write_compact(*s) : "(none)";
  }
  bool follows(DrivenBrowser& slave) {
    const std::string expected = page_state(master());
    return eventually([&] { return page_state(slave) == expected; }, kFollow);
  }
  DrivenBrowser& master() { return *pages[0]; }
  DrivenBrowser& slave1() { return *pages[1]; }
  DrivenBrowser& slave2() { return *pages[2]; }

  FixtureSite site;
  std::vector<std::unique_ptr<DrivenBrowser>> pages;
  std::optional<ipc::Dispatcher> dispatcher;
  core::async::Task<void> forwarder;
};

TEST_F(SyncE2e, TwoSlavesFollowTheMasterAndAClosedOneIsReportedWhileTheOtherGoesOn) {
  auto started =
      reply("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1","s2"],"inputMode":"Text"})");
  EXPECT_EQ(started.get_string("master_profile_id"), "m");
  EXPECT_EQ(started.get_u64("active_slaves_count"), 2u);
  ASSERT_NE(slave_of(started, "s1"), nullptr);
  ASSERT_NE(slave_of(started, "s2"), nullptr);
  EXPECT_TRUE(slave_of(started, "s1")->find("cdp_latency_p50_ms")->is_null()) << "nothing sent yet, nothing measured";
  // The profiles now take part in the synchronizer.
  EXPECT_NE(call("check_action_allowed", R"({"action":"StartRecording","target":{"profile_id":"s1"}})").json.find(
                "SYNC_ACTIVE"),
            std::string::npos);

  ASSERT_TRUE(master().click("count"));
  ASSERT_TRUE(master().click("count"));
  ASSERT_TRUE(master().click("name"));
  ASSERT_TRUE(master().type("in sync"));
  ASSERT_TRUE(master().move(200, 300));
  ASSERT_TRUE(master().wheel(200, 300, 700));
  ASSERT_TRUE(eventually([&] { return master().state()->get_u64("scrollY") == 700u; }, kFollow));
  EXPECT_NE(page_state(master()).find(R"("clicks":2)"), std::string::npos);
  EXPECT_NE(page_state(master()).find(R"("name":"in sync")"), std::string::npos);
  EXPECT_TRUE(follows(slave1())) << page_state(slave1());
  EXPECT_TRUE(follows(slave2())) << page_state(slave2());

  auto t = reply("get_synchronizer_telemetry");
  EXPECT_EQ(t.get_string("session_id"), started.get_string("session_id"));
  for (const char* id : {"s1", "s2"}) {
    SCOPED_TRACE(id);
    const Value* s = slave_of(t, id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->get_string("state"), "Active");
    EXPECT_GT(s->get_u64("events_replayed_count").value_or(0), 10u);
    EXPECT_GT(s->get_f64("cdp_latency_p50_ms").value_or(0), 0.0);
    EXPECT_GE(s->get_f64("cdp_latency_p99_ms").value_or(0), s->get_f64("cdp_latency_p50_ms").value_or(1));
    EXPECT_EQ(s->get_string("last_applied_sequence"), t.get_string("master_sequence"));
  }

  // The second slave's browser goes away in the middle of the session.
  const auto pid = state->services().process_manager->pid_of("s2");
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return announced("s2", "Terminated"); }, kFollow));
  ASSERT_TRUE(master().wheel(200, 300, -700));
  ASSERT_TRUE(eventually([&] { return master().state()->get_u64("scrollY") == 0u; }, kFollow));
  // The next click waits for the page to stop moving, as a person's would, the slave's too.
  ASSERT_TRUE(eventually([&] { return slave1().state()->get_u64("scrollY") == 0u; }, kFollow));
  ASSERT_TRUE(master().click("count"));
  EXPECT_TRUE(follows(slave1())) << page_state(slave1());
  // The application let go of the exited profile: it left the session too.
  EXPECT_TRUE(eventually([&] { return !testing::synchronizer_of(*state).is_slave("s2"); }, kFollow));
  t = reply("get_synchronizer_telemetry");
  EXPECT_EQ(t.get_u64("active_slaves_count"), 1u);
  EXPECT_EQ(slave_of(t, "s2"), nullptr);
  EXPECT_EQ(slave_of(t, "s1")->get_string("state"), "Active");

  EXPECT_EQ(call("stop_synchronizer").json, "true");
  EXPECT_EQ(call("stop_synchronizer").json, "false") << "nothing left to stop";
  EXPECT_TRUE(announced("s1", "Terminated"));
  auto none = call("get_synchronizer_telemetry");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.json.find("Synchronizer session not active"), std::string::npos) << none.json;
  EXPECT_FALSE(testing::synchronizer_of(*state).master_id());
}

TEST_F(SyncE2e, SlavesComeAndGoWhileTheSessionRuns) {
  auto refused = call("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["nobody"],"inputMode":"Text"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("Slave profile 'nobody' is not running"), std::string::npos) << refused.json;
  auto& sync = testing::synchronizer_of(*state);
  EXPECT_FALSE(sync.master_id()) << "no refused start leaves a session behind";

  auto t = reply("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":[],"inputMode":null})");
  EXPECT_EQ(t.get_array("slaves")->size(), 0u);
  t = reply("add_synchronizer_slaves", R"({"slaveProfileIds":["s1","s2","s1"],"inputMode":"Physical"})");
  EXPECT_EQ(t.get_u64("active_slaves_count"), 2u);
  // The master cannot be a slave too.
  EXPECT_FALSE(call("add_synchronizer_slaves", R"({"slaveProfileIds":["m"],"inputMode":null})").ok);
  ASSERT_TRUE(master().click("count"));
  EXPECT_TRUE(follows(slave2())) << page_state(slave2());
  t = reply("remove_synchronizer_slaves", R"({"slaveProfileIds":["s2","unknown"]})");
  EXPECT_EQ(t.get_array("slaves")->size(), 1u);
  EXPECT_FALSE(sync.is_slave("s2"));
  ASSERT_TRUE(master().click("count"));
  EXPECT_TRUE(follows(slave1()));
  EXPECT_NE(page_state(slave2()), page_state(master())) << "a removed slave follows no more";

  // A start while a session runs ends that one first.
  const std::string first(t.get_string("session_id").value_or(""));
  auto again = reply("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s2"],"inputMode":"Text"})");
  EXPECT_NE(again.get_string("session_id").value_or(first), first);
  EXPECT_TRUE(announced("s1", "Terminated"));
  EXPECT_TRUE(sync.is_slave("s2"));
  EXPECT_FALSE(sync.is_slave("s1"));
}

// The stop command waits at most 3 s for a master whose browser no longer answers; the
// application's end does not wait for it at all, since it aborts the capture first.
TEST_F(SyncE2e, AHungMasterHoldsNoStopUp) {
  core::log::ScopedCapture log(core::log::Level::kInfo, "brindlecrest_desktop");
  (void)reply("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"Text"})");
  const auto master_pid = static_cast<pid_t>(*state->services().process_manager->pid_of("m"));
  ASSERT_EQ(::kill(master_pid, SIGSTOP), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call("stop_synchronizer").json, "true");
  const auto stop_took = std::chrono::steady_clock::now() - t0;
  auto warnings = log.find("Failed to clean up the master capture CDP session");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "Synchronizer error: Timed out stopping master capture after 3 seconds");
  EXPECT_TRUE(announced("s1", "Terminated"));
  ASSERT_EQ(::kill(master_pid, SIGCONT), 0);

  (void)reply("start_synchronizer", R"({"masterProfileId":"m","slaveProfileIds":["s1"],"inputMode":"Text"})");
  ASSERT_EQ(::kill(master_pid, SIGSTOP), 0);
  log.clear();
  // The end resumes the master once the synchronizer's part is over, so its browser can be saved.
  std::thread resume([&] {
    (void)eventually([&] { return log.contains(core::log::Level::kInfo, "Stopping synchronizer session"); }, kFollow);
    ::kill(master_pid, SIGCONT);
  });
  t0 = std::chrono::steady_clock::now();
  auto shutdown = runtime.spawn(events::graceful_shutdown(state));
  ASSERT_TRUE(eventually([&] { return log.contains(core::log::Level::kInfo, "Stopping synchronizer session"); },
                         kFollow));
  const auto end_took = std::chrono::steady_clock::now() - t0;
  resume.join();
  ASSERT_TRUE(shutdown.join_blocking());
  EXPECT_TRUE(log.find("Failed to clean up the master capture CDP session").empty()) << "aborted, not waited for";
  EXPECT_FALSE(testing::synchronizer_of(*state).master_id());
  EXPECT_TRUE(testing::SynchronizerAccess::idle(testing::synchronizer_of(*state)));
  std::printf("stop command with a hung master: %.0f ms; shutdown up to the synchronizer's step: %.0f ms\n",
              std::chrono::duration<double, std::milli>(stop_took).count(),
              std::chrono::duration<double, std::milli>(end_took).count());
}

}  // namespace
}  // namespace brindlecrest::desktop
