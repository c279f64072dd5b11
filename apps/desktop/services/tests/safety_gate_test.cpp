#include "desktop/services/system/safety_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "desktop/ipc/error_map.hpp"

namespace brindlecrest::desktop::services {
namespace {

using dto::ActionTarget;
using dto::GatedAction;
using A = GatedAction;

enum class Probe { None, Shutdown, InFlight, Starting, Running, Recording, Playing, Workflow, Sync, SyncActive };

// Every probe answers yes for the one profile "p" (or the sequence "s", the workflow "w").
struct FakeProbes final : GateProbes {
  Probe on = Probe::None;
  std::set<std::string, std::less<>> starting, running, recording, playing, workflow, sync;
  std::set<std::string, std::less<>> executing_sequences, running_workflows;
  std::map<std::string, std::string, std::less<>> stored;
  bool sync_active = false;
  bool shutdown = false;

  bool shutting_down() const override { return shutdown || on == Probe::Shutdown; }
  bool is_starting(std::string_view id) const override { return starting.contains(id) || is(Probe::Starting, id); }
  bool is_running(std::string_view id) const override { return running.contains(id) || is(Probe::Running, id); }
  bool is_recording(std::string_view id) const override { return recording.contains(id) || is(Probe::Recording, id); }
  bool is_macro_playing_on_profile(std::string_view id) const override {
    return playing.contains(id) || is(Probe::Playing, id);
  }
  bool is_sequence_executing(std::string_view id) const override { return executing_sequences.contains(id); }
  std::optional<std::string> stored_macro_profile(std::string_view id) const override {
    auto it = stored.find(id);
    return it == stored.end() ? std::nullopt : std::optional(it->second);
  }
  bool has_active_run_on_profile(std::string_view id) const override {
    return workflow.contains(id) || is(Probe::Workflow, id);
  }
  bool is_workflow_running(std::string_view id) const override { return running_workflows.contains(id); }
  bool is_profile_in_synchronizer(std::string_view id) const override {
    return sync.contains(id) || is(Probe::Sync, id);
  }
  bool is_synchronizer_active() const override { return sync_active || on == Probe::SyncActive; }

  bool is(Probe p, std::string_view id) const { return on == p && id == "p"; }
};

struct Row {
  GatedAction action;
  Probe probe;
  std::string_view code;  // empty: allowed
  std::string_view message;
};

// The target used for every row: the profile "p" as profile_id.
const Row kRows[] = {
    {A::StartRecording, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::StartRecording, Probe::Starting, "PROFILE_STARTING",
     "Profile 'p' is currently starting; wait until browser is ready"},
    {A::StartRecording, Probe::Running, "", ""},
    {A::StartRecording, Probe::Recording, "RECORDING_ACTIVE", "Macro recording is already active on profile 'p'"},
    {A::StartRecording, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot record while macro playback is active on profile 'p'"},
    {A::StartRecording, Probe::Workflow, "WORKFLOW_ACTIVE", "Cannot record while a workflow is running on profile 'p'"},
    {A::StartRecording, Probe::Sync, "SYNC_ACTIVE", "Cannot record while profile 'p' is participating in Synchronizer"},
    {A::StartPlayback, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::StartPlayback, Probe::Starting, "PROFILE_STARTING", "Profile 'p' is currently starting"},
    {A::StartPlayback, Probe::Recording, "RECORDING_ACTIVE",
     "Cannot run macro playback while recording is active on profile 'p'"},
    {A::StartPlayback, Probe::Playing, "PLAYBACK_ACTIVE", "Profile 'p' is already executing a macro"},
    {A::StartPlayback, Probe::Workflow, "WORKFLOW_ACTIVE",
     "Cannot run macro playback while a workflow is running on profile 'p'"},
    {A::StartPlayback, Probe::Sync, "SYNC_ACTIVE", "Cannot run macro playback while profile 'p' is in Synchronizer"},
    {A::ExecuteMacroStep, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::ExecuteMacroStep, Probe::Starting, "PROFILE_STARTING", "Profile 'p' is currently starting"},
    {A::ExecuteMacroStep, Probe::Recording, "RECORDING_ACTIVE", "Cannot execute step while recording on profile 'p'"},
    {A::ExecuteMacroStep, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot execute single step while sequence playback is in progress on profile 'p'"},
    {A::ExecuteMacroStep, Probe::Workflow, "WORKFLOW_ACTIVE",
     "Cannot execute step while workflow is running on profile 'p'"},
    {A::ExecuteMacroStep, Probe::Sync, "SYNC_ACTIVE", "Cannot execute step while profile 'p' is in Synchronizer"},
    {A::EditMacro, Probe::InFlight, "PROFILE_BUSY",
     "Cannot modify or delete macro: profile 'p' is initiating another operation"},
    {A::DeleteMacro, Probe::Starting, "PROFILE_STARTING",
     "Cannot modify or delete macro: profile 'p' is currently starting"},
    {A::NormalizeMacro, Probe::Recording, "RECORDING_ACTIVE",
     "Cannot modify or delete macro while recording on profile 'p'"},
    {A::EditMacro, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot modify or delete macro while profile 'p' is executing a macro"},
    {A::EditMacro, Probe::Workflow, "WORKFLOW_ACTIVE",
     "Cannot modify or delete macro while workflow is running on profile 'p'"},
    {A::EditMacro, Probe::Sync, "SYNC_ACTIVE", "Cannot modify or delete macro while profile 'p' is in Synchronizer"},
    {A::StartWorkflow, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::StartWorkflow, Probe::Workflow, "WORKFLOW_ACTIVE", "A workflow is already running on profile 'p'"},
    {A::StartWorkflow, Probe::Starting, "PROFILE_STARTING", "Profile 'p' is starting; wait until browser is ready"},
    {A::StartWorkflow, Probe::Recording, "RECORDING_ACTIVE", "Cannot start workflow while recording on profile 'p'"},
    {A::StartWorkflow, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot start workflow while macro playback is active on profile 'p'"},
    {A::StartWorkflow, Probe::Sync, "SYNC_ACTIVE", "Cannot start workflow while profile 'p' is in Synchronizer"},
    {A::StartProfile, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::StartProfile, Probe::Starting, "PROFILE_STARTING", "Profile 'p' is already starting"},
    {A::StartProfile, Probe::Running, "PROFILE_RUNNING", "Profile 'p' is already running"},
    {A::StartProfile, Probe::Recording, "", ""},
    {A::DeleteProfile, Probe::InFlight, "PROFILE_BUSY",
     "Cannot delete profile 'p': profile is busy initiating another operation"},
    {A::DeleteProfile, Probe::Starting, "PROFILE_STARTING", "Cannot delete profile 'p': profile is currently starting"},
    {A::DeleteProfile, Probe::Running, "", ""},
    {A::DeleteProfile, Probe::Recording, "RECORDING_ACTIVE",
     "Cannot delete profile 'p': recording is currently active"},
    {A::DeleteProfile, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot delete profile 'p': macro playback is currently active"},
    {A::DeleteProfile, Probe::Workflow, "WORKFLOW_ACTIVE",
     "Cannot delete profile 'p': workflow is currently executing"},
    {A::DeleteProfile, Probe::Sync, "SYNC_ACTIVE", "Cannot delete profile 'p': profile is in Synchronizer"},
    {A::UpdateProfile, Probe::InFlight, "PROFILE_BUSY", "Profile 'p' is currently initiating another operation"},
    {A::UpdateProfile, Probe::Starting, "PROFILE_STARTING", "Cannot edit profile 'p' while profile is starting"},
    {A::UpdateProfile, Probe::Recording, "RECORDING_ACTIVE", "Cannot edit profile 'p' while recording is active"},
    {A::UpdateProfile, Probe::Playing, "PLAYBACK_ACTIVE", "Cannot edit profile 'p' while macro playback is active"},
    {A::UpdateProfile, Probe::Workflow, "WORKFLOW_ACTIVE", "Cannot edit profile 'p' while workflow is running"},
    {A::UpdateProfile, Probe::Sync, "SYNC_ACTIVE", "Cannot edit profile 'p' while participating in Synchronizer"},
    {A::StartSynchronizer, Probe::SyncActive, "SYNC_ACTIVE", "Synchronizer session is already active"},
    {A::StartSynchronizer, Probe::InFlight, "PROFILE_BUSY",
     "Profile 'p' is currently busy initiating another operation"},
    {A::StartSynchronizer, Probe::Starting, "PROFILE_STARTING", "Profile 'p' is currently starting"},
    {A::StartSynchronizer, Probe::Recording, "RECORDING_ACTIVE",
     "Cannot use profile 'p' in Synchronizer: recording is active"},
    {A::StartSynchronizer, Probe::Playing, "PLAYBACK_ACTIVE",
     "Cannot use profile 'p' in Synchronizer: macro playback is active"},
    {A::StartSynchronizer, Probe::Workflow, "WORKFLOW_ACTIVE",
     "Cannot use profile 'p' in Synchronizer: workflow is running"},
    {A::StartSynchronizer, Probe::Sync, "", ""},
    {A::StopProfile, Probe::InFlight, "", ""},
    {A::StopRecording, Probe::Recording, "", ""},
    {A::EditWorkflow, Probe::Workflow, "", ""},
    {A::StopProfile, Probe::Shutdown, "SHUTTING_DOWN", "Application is shutting down"},
    {A::CancelWorkflow, Probe::Shutdown, "SHUTTING_DOWN", "Application is shutting down"},
    {A::StartProfile, Probe::Shutdown, "SHUTTING_DOWN", "Application is shutting down"},
};

void expect_decision(const dto::GateDecision& d, std::string_view code, std::string_view message) {
  if (code.empty()) {
    EXPECT_EQ(d, dto::GateDecision::allow());
  } else {
    EXPECT_FALSE(d.allowed);
    ASSERT_TRUE(d.reason_code.has_value());
    EXPECT_EQ(core::json::Codec<dto::GateReasonCode>::name_of(*d.reason_code), code);
    EXPECT_EQ(d.message.value_or(""), message);
  }
}

TEST(SafetyGate, DecisionTableForOneProfile) {
  auto gate = SafetyGate::create();
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(core::json::Enum<GatedAction>::names[static_cast<int>(row.action)].name) + " / " +
                 std::to_string(static_cast<int>(row.probe)));
    FakeProbes probes;
    probes.on = row.probe;
    const ActionTarget target{.profile_id = "p"};
    std::optional<ActionGuard> holder;
    if (row.probe == Probe::InFlight) {
      FakeProbes idle;
      auto held = gate->begin_action(idle, A::StopProfile, target);
      ASSERT_TRUE(held.has_value());
      holder.emplace(std::move(held).value());
    }
    expect_decision(gate->evaluate(probes, row.action, target), row.code, row.message);
    // Batch actions test the listed profiles in their own words.
    if (row.action == A::DeleteProfile) {
      const ActionTarget listed{.profile_ids = std::vector<std::string>{"p"}};
      expect_decision(gate->evaluate(probes, row.action, listed), row.code, row.message);
    }
  }
}

TEST(SafetyGate, MissingTargets) {
  auto gate = SafetyGate::create();
  FakeProbes probes;
  const std::pair<A, std::string_view> refused[] = {
      {A::StartRecording, "Profile ID required to start recording"},
      {A::StartPlayback, "Profile ID required for macro playback"},
      {A::ExecuteMacroStep, "Profile ID required for step execution"},
      {A::StartWorkflow, "Profile ID required for workflow execution"},
      {A::StartProfile, "Profile ID required to start profile"},
      {A::UpdateProfile, "Profile ID required to update profile"},
  };
  for (int a = 0; a < 22; ++a) {
    const auto action = static_cast<A>(a);
    std::string_view expected;
    for (const auto& [r, message] : refused) {
      if (r == action) expected = message;
    }
    SCOPED_TRACE(a);
    expect_decision(gate->evaluate(probes, action, std::nullopt), expected.empty() ? "" : "MISSING_TARGET", expected);
  }
  expect_decision(gate->evaluate(probes, A::StartWorkflow, ActionTarget{.profile_id = " \t"}), "MISSING_TARGET",
                  "Profile ID required for workflow execution");
  expect_decision(gate->evaluate(probes, A::StartProfile, ActionTarget{.profile_id = ""}), "", "");
}

TEST(SafetyGate, SequencesWorkflowsAndLists) {
  auto gate = SafetyGate::create();
  FakeProbes probes;
  probes.executing_sequences = {"s"};
  probes.running_workflows = {"w"};
  probes.stored = {{"stored", "q"}};
  probes.starting = {"q"};
  probes.recording = {"r3"};

  expect_decision(gate->evaluate(probes, A::StartPlayback, ActionTarget{.profile_id = "p", .sequence_id = "s"}),
                  "MACRO_BUSY", "Macro sequence 's' is already running");
  expect_decision(gate->evaluate(probes, A::DeleteMacro, ActionTarget{.sequence_id = "s"}), "MACRO_BUSY",
                  "Cannot modify or delete macro 's' while execution is in progress");
  expect_decision(gate->evaluate(probes, A::EditMacro, ActionTarget{.sequence_id = "stored"}), "PROFILE_STARTING",
                  "Cannot modify or delete macro: profile 'q' is currently starting");
  expect_decision(gate->evaluate(probes, A::EditMacro, ActionTarget{.sequence_id = "unknown"}), "", "");
  expect_decision(gate->evaluate(probes, A::DeleteWorkflow, ActionTarget{.workflow_id = "w"}), "WORKFLOW_ACTIVE",
                  "Cannot modify or delete workflow 'w' while it is executing");
  expect_decision(gate->evaluate(probes, A::BatchExecuteMacro, ActionTarget{.sequence_id = "s"}), "MACRO_BUSY",
                  "Macro sequence 's' is already executing");
  expect_decision(gate->evaluate(probes, A::BatchNavigate, ActionTarget{.profile_id = "r3"}), "", "");
  expect_decision(
      gate->evaluate(probes, A::BatchNavigate, ActionTarget{.profile_ids = std::vector<std::string>{"a", "r3"}}),
      "RECORDING_ACTIVE", "Cannot run batch action: profile 'r3' is currently recording");

  // A refused multi-profile delete records nothing for any of them.
  const ActionTarget three{.profile_ids = std::vector<std::string>{"a", "b", "r3"}};
  auto refused = gate->begin_action(probes, A::DeleteProfile, three);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().decision.reason_code, dto::GateReasonCode::RecordingActive);
  EXPECT_EQ(refused.error().display(), "Cannot delete profile 'r3': recording is currently active");
  EXPECT_FALSE(gate->profile_in_flight("a"));

  // Recorded sequences and workflows are in flight too.
  auto guard = gate->begin_action(probes, A::EditWorkflow, ActionTarget{.sequence_id = "t", .workflow_id = "v"});
  ASSERT_TRUE(guard.has_value());
  expect_decision(gate->evaluate(probes, A::StartPlayback, ActionTarget{.profile_id = "p", .sequence_id = "t"}),
                  "MACRO_BUSY", "Macro sequence 't' is already running");
  expect_decision(gate->evaluate(probes, A::EditWorkflow, ActionTarget{.workflow_id = "v"}), "WORKFLOW_ACTIVE",
                  "Cannot modify or delete workflow 'v' while it is executing");
  guard->release();
  EXPECT_FALSE(gate->sequence_in_flight("t"));
  EXPECT_FALSE(gate->workflow_in_flight("v"));
}

TEST(SafetyGate, GuardLifetimeAndOwnership) {
  auto gate = SafetyGate::create();
  FakeProbes probes;
  const ActionTarget target{.profile_id = "p"};
  {
    auto start = gate->begin_action(probes, A::StartProfile, target);
    ASSERT_TRUE(start.has_value());
    auto busy = gate->begin_action(probes, A::UpdateProfile, target);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().display(), "Profile 'p' is currently initiating another operation");
    EXPECT_EQ(ipc::from_gate_refusal(busy.error()),
              dto::AppErrorDto::conflict("Profile 'p' is currently initiating another operation"));
    // A refusal without a sentence of its own gives the general one.
    EXPECT_EQ(ipc::from_gate_refusal(dto::GateRefusal{dto::GateDecision{false, dto::GateReasonCode::ProfileBusy, std::nullopt}}),
              dto::AppErrorDto::conflict("Action blocked by Brindlecrest safety policy"));

    // An always-allowed stop recorded over the start must not erase the start's record when it ends.
    auto stop = gate->begin_action(probes, A::StopProfile, target);
    ASSERT_TRUE(stop.has_value());
    stop->release();
    EXPECT_TRUE(gate->profile_in_flight("p"));
  }
  EXPECT_FALSE(gate->profile_in_flight("p"));

  // A preview records nothing.
  EXPECT_TRUE(gate->evaluate(probes, A::StartProfile, target).allowed);
  EXPECT_TRUE(gate->begin_action(probes, A::StartProfile, target).has_value());
}

TEST(SafetyGate, RacingStartsOnOneProfileAdmitOne) {
  auto gate = SafetyGate::create();
  FakeProbes probes;
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> allowed{0};
    std::atomic<int> busy{0};
    std::atomic<bool> go{false};
    std::vector<std::optional<ActionGuard>> guards(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        auto r = gate->begin_action(probes, A::StartProfile, ActionTarget{.profile_id = "p"});
        if (r) {
          ++allowed;
          guards[t].emplace(std::move(r).value());
        } else if (r.error().display() == "Profile 'p' is currently initiating another operation") {
          ++busy;
        }
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    ASSERT_EQ(allowed.load(), 1);
    ASSERT_EQ(busy.load(), kThreads - 1);
    guards.clear();
    ASSERT_FALSE(gate->profile_in_flight("p"));
  }
}

}  // namespace
}  // namespace brindlecrest::desktop::services
