#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "call_support.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/ipc/error_map.hpp"
#include "desktop/shell/application.hpp"
#include "desktop/state/app_state.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync_access.hpp"

namespace brindlecrest::desktop::services {
namespace {

std::string idle(std::string_view id) {
  return R"(profile:status-changed {"profile_id":")" + std::string(id) + R"(","status":"IDLE","reason":"stopped"})";
}

class RuntimeStopTest : public desktop::testing::StateTest {
 protected:
  core::Result<void, dto::AppErrorDto> stop(std::string id, Application* to = nullptr) {
    return ipc::mapped(runtime.block_on(service().stop(to, std::move(id))).value(), ipc::from_profile_runtime_error);
  }
  // The command's answer, its arguments checked first.
  ipc::Answer stop_command(const std::string& id, Application* to) {
    ipc::Dispatcher dispatcher{commands::command_table(), ipc::CommandContext{shared_services(state), to, "main", &runtime}};
    desktop::testing::Answers answers;
    EXPECT_TRUE(dispatcher.invoke(answers.call("stop_profile", core::json::write_compact(core::json::Value::object({{"profileId", core::json::Value(id)}})))));
    EXPECT_EQ(answers.wait_for(1), 1u);
    return answers.only();
  }
  ProfileRuntimeService& service() { return *state->services().runtime_service; }
  static dto::ActiveSessionInfo session(std::string id) { return {std::move(id), dto::SessionMode::Chrome, std::nullopt, 1}; }
};

TEST_F(RuntimeStopTest, RefusesIdsThatAreNotPlainNamesAndTouchesNothing) {
  state->services().profiles->set_running("a", session("a"));
  for (const char* id : {"a/b", "..", ""}) {
    auto r = stop_command(id, app.get());
    ASSERT_FALSE(r.ok) << id;
    EXPECT_NE(r.json.find(R"({"code":"InvalidInput","details":"Artifact sandbox violation: Invalid profile_id ')"),
              std::string::npos)
        << r.json;
  }
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(state->services().profiles->is_running("a"));
  EXPECT_EQ(state->services().stop_claims->count("a/b"), 0u);
}

TEST_F(RuntimeStopTest, AProfileThatNeverRanIsAConflictYetStillReportedIdle) {
  auto r = stop("p1", app.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json(),
            R"({"code":"Conflict","details":"Failed to stop profile p1: Profile not running: p1"})");
  EXPECT_EQ(app->events(), std::vector<std::string>{idle("p1")});
  EXPECT_EQ(state->services().stop_claims->count("p1"), 0u);

  // Without an application handle: the same outcome, nothing emitted.
  auto quiet = stop("p1");
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().to_json(), r.error().to_json());
  EXPECT_EQ(app->events().size(), 1u);
}

TEST_F(RuntimeStopTest, DesktopStateWithoutABrowserStopsCleanly) {
  // A launch still in progress: marked cancelled for the launch to give up.
  (void)state->services().profiles->begin_start("starting");
  EXPECT_TRUE(stop("starting", app.get()));
  EXPECT_TRUE(state->services().profiles->start_cancelled("starting"));

  // A running session and a connection: both released.
  state->services().profiles->set_running("run", session("run"));
  BrowserConnection connection;
  state->services().profiles->set_connection("run", connection);
  auto inspector = runtime.spawn_fn([]() -> boost::asio::awaitable<void> {
    co_await core::async::sleep_for(std::chrono::hours(1));
  });
  (void)state->services().profiles->set_inspector("run", {inspector.abort_handle(), nullptr});
  EXPECT_TRUE(stop("run", app.get()));
  EXPECT_FALSE(state->services().profiles->is_running("run"));
  EXPECT_FALSE(state->services().profiles->has_connection("run"));
  EXPECT_FALSE(state->services().profiles->is_inspecting("run"));
  EXPECT_FALSE(inspector.join_blocking()) << "the inspector's task is aborted";
  EXPECT_TRUE(connection.token.is_cancelled());
  EXPECT_EQ(app->events(), (std::vector<std::string>{idle("starting"), idle("run")}));
}

// A recording that notes, when its stop ends it, what of the session the stop has ended before.
struct WatchingRecording final : SessionRecording {
  WatchingRecording(const ProfileRuntime& runtime, BrowserConnection connection)
      : runtime(runtime), connection(std::move(connection)) {}
  void abort() override {
    ++aborted;
    connection_ended = connection.token.is_cancelled();
    session_up = runtime.running("p").has_value();
    phase = runtime.phase_of("p");
  }
  const ProfileRuntime& runtime;
  BrowserConnection connection;
  int aborted = 0;
  bool connection_ended = false;
  bool session_up = false;
  std::optional<SessionPhase> phase;
};

TEST_F(RuntimeStopTest, AStopEndsTheSessionsPartsInTheirOrderThenDropsIt) {
  auto& sessions = *state->services().profiles;
  BrowserConnection connection;
  sessions.set_running("p", session("p"));
  sessions.set_connection("p", connection);
  auto recording = std::make_shared<WatchingRecording>(sessions, connection);
  sessions.set_recording("p", recording);

  EXPECT_TRUE(stop("p"));
  EXPECT_EQ(recording->aborted, 1) << "the stop ends the recording it takes out";
  EXPECT_TRUE(recording->connection_ended) << "the DevTools work ends before the recording";
  EXPECT_TRUE(recording->session_up) << "the session ends after it";
  EXPECT_EQ(recording->phase, SessionPhase::Stopping);
  EXPECT_FALSE(sessions.recording("p"));
  EXPECT_FALSE(sessions.phase_of("p"));
  EXPECT_FALSE(sessions.is_running("p"));
}

TEST_F(RuntimeStopTest, MacroRunsOfTheProfileAreToldToStopAndWoken) {
  // The same sequence plays on two profiles: stopping one profile ends only its run.
  auto mine = state->services().macro_runs->begin("seq", "p");
  auto other = state->services().macro_runs->begin("seq", "q");
  ASSERT_TRUE(mine && other);
  mine->paused->store(true);
  EXPECT_TRUE(stop("p"));
  EXPECT_TRUE(mine->token.is_cancelled());
  EXPECT_FALSE(other->token.is_cancelled());
  EXPECT_FALSE(state->services().macro_runs->runs_on_profile("p"));
  EXPECT_TRUE(state->services().macro_runs->runs_on_profile("q"));
}

TEST_F(RuntimeStopTest, SynchronizerMasterEndsTheSessionASlaveLeavesAlone) {
  auto& sync = testing::synchronizer_of(*state);
  testing::SynchronizerAccess::set_members(sync, "m", {"s1", "s2", "s3"});
  EXPECT_TRUE(stop("s1"));
  EXPECT_EQ(sync.master_id(), std::optional<std::string>("m"));
  EXPECT_EQ(sync.slave_count(), 2u);
  // The roles are the members' sessions'.
  EXPECT_EQ(state->services().profiles->sync_role("s2"), SyncRole::Slave);
  EXPECT_FALSE(state->services().profiles->sync_role("s1"));
  EXPECT_TRUE(stop("m"));
  EXPECT_FALSE(sync.master_id());
  EXPECT_EQ(sync.slave_count(), 0u);
}

TEST_F(RuntimeStopTest, AnExitedBrowserLeavesNothingOfItsProfileBehindAndOthersUntouched) {
  for (const char* id : {"gone", "other"}) {
    (void)state->services().profiles->begin_start(id);
    (void)state->services().profiles->cancel_start(id);
    state->services().profiles->set_running(id, session(id));
    (void)state->services().profiles->set_inspector(id, {});
  }
  BrowserConnection connection;
  state->services().profiles->set_connection("gone", connection);
  auto macro = state->services().macro_runs->begin("seq", "gone");
  ASSERT_TRUE(macro);
  macro->paused->store(true);
  auto& sync = testing::synchronizer_of(*state);
  testing::SynchronizerAccess::set_members(sync, "gone", {"s1"});

  ASSERT_TRUE(runtime.block_on(service().release_exited("gone")));
  EXPECT_FALSE(state->services().profiles->is_starting("gone"));
  EXPECT_FALSE(state->services().profiles->start_cancelled("gone"));
  EXPECT_FALSE(state->services().profiles->is_running("gone"));
  EXPECT_FALSE(state->services().profiles->is_inspecting("gone"));
  EXPECT_FALSE(state->services().profiles->has_connection("gone"));
  EXPECT_TRUE(connection.token.is_cancelled());
  EXPECT_TRUE(macro->token.is_cancelled());
  EXPECT_FALSE(state->services().macro_runs->runs_on_profile("gone"));
  // It was the synchronizer's master: the whole session ends.
  EXPECT_FALSE(sync.master_id());
  EXPECT_EQ(sync.slave_count(), 0u);
  EXPECT_TRUE(state->services().profiles->is_starting("other"));
  EXPECT_TRUE(state->services().profiles->is_running("other"));
  EXPECT_TRUE(state->services().profiles->is_inspecting("other"));
  // The clean-up itself tells nobody: the forwarder announces the exit.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(RuntimeStopTest, StopAllStopsEachProfileOnceInIdOrderAndCountsOnlyRunningOnes) {
  EXPECT_EQ(runtime.block_on(service().stop_all_for_shutdown(app.get())).value(), 0u);
  EXPECT_TRUE(app->events().empty());

  for (const char* id : {"c", "a", "b"}) state->services().profiles->set_running(id, session(id));
  (void)state->services().profiles->begin_start("s");
  (void)state->services().profiles->begin_start("a");
  auto outcomes = runtime.block_on(service().stop_all(app.get())).value();
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].profile_id, std::string(1, "abcs"[i]));
    EXPECT_FALSE(outcomes[i].error) << *outcomes[i].error;
  }
  EXPECT_TRUE(state->services().profiles->start_cancelled("s"));
  EXPECT_EQ(state->services().profiles->running_count(), 0u);

  for (const char* id : {"c", "a", "b"}) state->services().profiles->set_running(id, session(id));
  EXPECT_EQ(runtime.block_on(service().stop_all_for_shutdown(app.get())).value(), 3u);
}

}  // namespace
}  // namespace brindlecrest::desktop::services
