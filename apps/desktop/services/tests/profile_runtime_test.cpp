// The profile-runtime records: a start and a session of one profile live in one record, each
// part goes on its own, and the record goes with the last of them.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/workflow_reservations.hpp"
#include "core/async/runtime.hpp"
#include "core/async/waiter.hpp"
#include "browser/macro/execution_registry.hpp"
#include "desktop/services/profiles/profile_runtime.hpp"

namespace brindlecrest::desktop::services {
namespace {

dto::ActiveSessionInfo session(std::string id) { return {std::move(id), dto::SessionMode::Chrome, 7u, 1}; }

TEST(ProfileRuntime, AStartAndASessionOfOneProfileEndApart) {
  ProfileRuntime runtime;
  auto token = runtime.begin_start("p");
  ASSERT_TRUE(token);
  EXPECT_FALSE(runtime.begin_start("p")) << "a second start of the same profile";
  runtime.set_running("p", session("p"));
  EXPECT_TRUE(runtime.is_starting("p"));
  EXPECT_EQ(runtime.mode_of("p"), dto::SessionMode::Chrome);

  EXPECT_TRUE(runtime.cancel_start("p"));
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_TRUE(runtime.start_cancelled("p"));
  runtime.end_start("p");
  EXPECT_FALSE(runtime.is_starting("p"));
  EXPECT_FALSE(runtime.start_cancelled("p"));
  EXPECT_EQ(runtime.running("p")->pid, std::optional<std::uint32_t>(7u)) << "the session outlives its start mark";

  // A new start gets a fresh token, not the cancelled one.
  auto again = runtime.begin_start("p");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->is_cancelled());
  EXPECT_TRUE(runtime.end_running("p"));
  EXPECT_FALSE(runtime.end_running("p"));
  EXPECT_EQ(runtime.starting_ids(), std::vector<std::string>{"p"});
  runtime.end_start("p");
  EXPECT_TRUE(runtime.starting_ids().empty());
  EXPECT_TRUE(runtime.running_ids().empty());
  EXPECT_FALSE(runtime.cancel_start("p"));
}

TEST(ProfileRuntime, ThePhaseFollowsTheLaunchAndTheSession) {
  ProfileRuntime runtime;
  // A launch cancelled before its browser is up: stopping until it gives up, then nothing.
  (void)runtime.begin_start("cancelled");
  EXPECT_EQ(runtime.phase_of("cancelled"), SessionPhase::Starting);
  EXPECT_TRUE(runtime.cancel_start("cancelled"));
  EXPECT_EQ(runtime.phase_of("cancelled"), SessionPhase::Stopping);
  EXPECT_FALSE(runtime.is_running("cancelled"));
  EXPECT_FALSE(runtime.end_running("cancelled")) << "a stopping launch has no session to end";
  EXPECT_EQ(runtime.phase_of("cancelled"), SessionPhase::Stopping);
  runtime.end_start("cancelled");
  EXPECT_FALSE(runtime.phase_of("cancelled"));

  // A launch that brought its browser up: running past its mark, nothing once the session ends.
  (void)runtime.begin_start("up");
  runtime.set_running("up", session("up"));
  runtime.end_start("up");
  EXPECT_EQ(runtime.phase_of("up"), SessionPhase::Running);
  EXPECT_TRUE(runtime.end_running("up"));
  EXPECT_FALSE(runtime.phase_of("up"));

  // Parts alone make no session.
  runtime.set_connection("parts", BrowserConnection{});
  EXPECT_FALSE(runtime.phase_of("parts"));
  EXPECT_FALSE(runtime.running("parts"));
}

TEST(ProfileRuntime, CancellingAllStartsLeavesSessionsRunning) {
  ProfileRuntime runtime;
  auto a = runtime.begin_start("a");
  auto b = runtime.begin_start("b");
  runtime.set_running("c", session("c"));
  auto cancelled = runtime.cancel_all_starts();
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a->is_cancelled() && b->is_cancelled());
  EXPECT_EQ(runtime.running_count(), 1u);
  EXPECT_EQ(runtime.starting_count(), 2u);
  runtime.forget("a");
  EXPECT_EQ(runtime.starting_count(), 1u);
}

TEST(ProfileRuntime, RunningMeansAnUpSessionOrALiveConnectionNotAStart) {
  ProfileRuntime runtime;
  (void)runtime.begin_start("starting");
  runtime.set_running("session", session("session"));
  runtime.set_connection("connection", BrowserConnection{});
  (void)runtime.set_inspector("inspecting", {});
  for (const char* id : {"session", "connection"}) EXPECT_TRUE(runtime.is_running(id)) << id;
  for (const char* id : {"starting", "inspecting", "never"}) EXPECT_FALSE(runtime.is_running(id)) << id;
  EXPECT_EQ(runtime.live_ids(), (std::vector<std::string>{"connection", "session"}));
  EXPECT_TRUE(runtime.end_connection("connection"));
  EXPECT_FALSE(runtime.is_running("connection"));
  EXPECT_EQ(runtime.live_ids(), std::vector<std::string>{"session"});
}

struct CountedRecording final : SessionRecording {
  int aborted = 0;
  void abort() override { ++aborted; }
};

TEST(ProfileRuntime, ARecordingOutlivesTheSessionsOtherPartsAndEndsWhenTheBrowserGoes) {
  ProfileRuntime runtime;
  auto kept = std::make_shared<CountedRecording>();
  runtime.set_running("p", session("p"));
  runtime.set_recording("p", kept);
  EXPECT_FALSE(runtime.end_live_work("p"));
  EXPECT_TRUE(runtime.end_running("p"));
  EXPECT_EQ(runtime.recording("p"), kept) << "the record stays while it holds a recording";
  EXPECT_EQ(kept->aborted, 0);
  EXPECT_EQ(runtime.take_recording("p"), kept);
  EXPECT_TRUE(runtime.recordings().empty());
  EXPECT_EQ(kept->aborted, 0) << "whoever takes it out ends it";

  auto gone = std::make_shared<CountedRecording>();
  auto other = std::make_shared<CountedRecording>();
  runtime.set_recording("gone", gone);
  runtime.set_recording("other", other);
  runtime.forget("gone");
  EXPECT_EQ(gone->aborted, 1);
  EXPECT_FALSE(runtime.recording("gone"));
  EXPECT_EQ(other->aborted, 0);
  EXPECT_EQ(runtime.recordings().size(), 1u);
}

TEST(ProfileRuntime, ALightPlaceStaysThroughForgetAndClearUntilTakenBack) {
  ProfileRuntime runtime;
  core::async::CancellationToken place;
  runtime.set_light_place("light", place);
  runtime.set_running("light", session("light"));
  runtime.set_running("chrome", session("chrome"));
  runtime.forget("light");
  EXPECT_FALSE(runtime.running("light"));
  runtime.clear();
  EXPECT_TRUE(runtime.running_ids().empty());
  EXPECT_EQ(runtime.light_place_ids(), std::vector<std::string>{"light"});
  EXPECT_FALSE(place.is_cancelled()) << "the light workers close their own places";
  auto taken = runtime.take_light_place("light");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(runtime.take_light_place("light"));
  EXPECT_EQ(runtime.light_place_count(), 0u);
}

TEST(ProfileRuntime, MacroRunsAreFiledInTheirProfilesRecordAndEndWithIt) {
  auto runtime = std::make_shared<ProfileRuntime>();
  browser::macro::ExecutionRegistry runs(runtime);
  auto a = runs.begin("seq", "p");
  auto b = runs.begin("other", "p");
  auto c = runs.begin("seq", "q");
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(runs.begin("seq", "p")) << "one run of a sequence per profile";
  EXPECT_FALSE(runtime->phase_of("p")) << "a run alone is no session";
  EXPECT_EQ(runs.size(), 3u);

  // The record outlives its profile's other parts while a run is filed, and goes with the last.
  runtime->set_running("p", session("p"));
  runtime->forget("p");
  EXPECT_TRUE(runs.runs_on_profile("p")) << "a browser's exit leaves the runs to their own end";
  runs.end(b);
  EXPECT_TRUE(runs.runs_on_profile("p"));

  EXPECT_TRUE(runtime->end_parts("p"));
  EXPECT_TRUE(a->token.is_cancelled());
  EXPECT_FALSE(c->token.is_cancelled());
  EXPECT_FALSE(runs.runs_on_profile("p"));
  EXPECT_FALSE(runtime->end_parts("p"));
  EXPECT_TRUE(runtime->live_ids().empty());

  // A newer run of the pair stays when the older one ends; every run goes at the shutdown.
  runs.end(c);
  auto newer = runs.begin("seq", "q");
  ASSERT_TRUE(newer);
  runs.end(c);
  EXPECT_TRUE(runs.runs_sequence("seq"));
  runs.stop_all();
  EXPECT_TRUE(newer->token.is_cancelled());
  EXPECT_EQ(runs.size(), 0u);
}

// A workflow run's hold is filed in its profile's session, and only the run lets go of it: a stop
// whose runs' cancellation raced a new start, or a browser's exit, leaves the hold, so that no
// second run takes the profile while the first may still drive it.
TEST(ProfileRuntime, AWorkflowHoldOutlivesTheStopUntilItsRunLetsGo) {
  auto runtime = std::make_shared<ProfileRuntime>();
  auto reservations = app::WorkflowReservations::create(runtime);
  browser::macro::ExecutionRegistry macros(runtime);
  runtime->set_running("p", session("p"));
  auto macro = macros.begin("seq", "p");
  ASSERT_TRUE(macro);
  auto reserved = reservations->reserve("p");
  ASSERT_TRUE(reserved);
  auto hold = std::make_shared<app::ProfileReservation>(std::move(reserved).value());

  for (const StopStep step : kStopOrder) (void)runtime->stop_step("p", step);
  runtime->forget("p");
  runtime->clear();
  EXPECT_TRUE(macro->token.is_cancelled()) << "the other parts end with the session";
  EXPECT_FALSE(runtime->is_running("p"));
  EXPECT_TRUE(runtime->take(std::nullopt, "").empty()) << "a held part is never taken out";
  EXPECT_TRUE(reservations->is_reserved("p"));
  auto second = reservations->reserve("p");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "workflow_profile_active");

  hold.reset();
  EXPECT_FALSE(reservations->is_reserved("p"));
  EXPECT_TRUE(reservations->reserve("p"));
}

TEST(ProfileRuntime, ASessionsConnectionAndTaskGoWithItsRecord) {
  core::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto hang = [] { return []() -> boost::asio::awaitable<void> { co_await core::async::sleep_for(std::chrono::hours(1)); }; };
  ProfileRuntime runtime;

  // The connection keeps the record after the session's mark goes; ending it ends the record.
  BrowserConnection a;
  auto a_task = rt.spawn_fn(hang());
  a.tasks.push_back(a_task.abort_handle());
  runtime.set_running("a", session("a"));
  runtime.set_connection("a", a);
  EXPECT_TRUE(runtime.end_running("a"));
  EXPECT_TRUE(runtime.has_connection("a"));
  EXPECT_TRUE(runtime.end_connection("a"));
  EXPECT_TRUE(a.token.is_cancelled());
  EXPECT_FALSE(a_task.join_blocking()) << "the connection's tasks are aborted with it";
  EXPECT_FALSE(runtime.has_connection("a"));
  EXPECT_FALSE(runtime.end_connection("a"));

  // Forgetting an exited profile ends its connection and its task, and leaves the others.
  BrowserConnection b;
  BrowserConnection c;
  auto b_task = rt.spawn_fn(hang());
  auto c_task = rt.spawn_fn(hang());
  runtime.set_connection("b", b);
  runtime.set_task("b", b_task.abort_handle());
  runtime.set_connection("c", c);
  runtime.set_task("c", c_task.abort_handle());
  runtime.forget("b");
  EXPECT_TRUE(b.token.is_cancelled());
  EXPECT_FALSE(b_task.join_blocking());
  EXPECT_FALSE(c.token.is_cancelled());
  EXPECT_FALSE(c_task.is_finished());

  // The shutdown's two steps: tasks first, connections later, each leaving the other.
  runtime.abort_all_tasks();
  EXPECT_FALSE(c_task.join_blocking());
  EXPECT_TRUE(runtime.has_connection("c"));
  EXPECT_FALSE(c.token.is_cancelled());
  runtime.end_all_connections();
  EXPECT_TRUE(c.token.is_cancelled());
  EXPECT_FALSE(runtime.has_connection("c"));
  EXPECT_FALSE(runtime.end_live_work("c"));
}

TEST(ProfileRuntime, AnInspectorEndsWithItsProfilesWorkAndIsReplacedNotDoubled) {
  core::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto hang = [] { return []() -> boost::asio::awaitable<void> { co_await core::async::sleep_for(std::chrono::hours(1)); }; };
  ProfileRuntime runtime;

  // An inspector alone keeps a record; a second one hands back the first for its caller to end.
  auto first = rt.spawn_fn(hang());
  auto second = rt.spawn_fn(hang());
  EXPECT_FALSE(runtime.set_inspector("a", {first.abort_handle(), nullptr}));
  auto replaced = runtime.set_inspector("a", {second.abort_handle(), nullptr});
  ASSERT_TRUE(replaced);
  replaced->task.abort();
  EXPECT_FALSE(first.join_blocking());
  EXPECT_TRUE(runtime.is_inspecting("a"));
  EXPECT_TRUE(runtime.end_live_work("a")) << "an inspector is live work of its own";
  EXPECT_FALSE(second.join_blocking());
  EXPECT_FALSE(runtime.is_inspecting("a"));
  EXPECT_FALSE(runtime.take_inspector("a"));

  // The exit of a browser and the shutdown end it too; a running session stays for its own stop.
  auto gone = rt.spawn_fn(hang());
  auto shut = rt.spawn_fn(hang());
  runtime.set_running("b", session("b"));
  (void)runtime.set_inspector("b", {gone.abort_handle(), nullptr});
  runtime.forget("b");
  EXPECT_FALSE(gone.join_blocking());
  runtime.set_running("c", session("c"));
  (void)runtime.set_inspector("c", {shut.abort_handle(), nullptr});
  runtime.abort_all_tasks();
  EXPECT_FALSE(shut.join_blocking());
  EXPECT_FALSE(runtime.is_inspecting("c"));
  EXPECT_TRUE(runtime.is_running("c"));
}

}  // namespace
}  // namespace brindlecrest::desktop::services
