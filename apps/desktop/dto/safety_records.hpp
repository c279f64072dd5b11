#pragma once

// The safety gate's question (an action and what it applies to) and its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace brindlecrest::desktop::dto {

enum class GatedAction : std::uint8_t {
  StartRecording,
  StopRecording,
  CancelRecording,
  StartPlayback,
  PauseResumePlayback,
  StopPlayback,
  ExecuteMacroStep,
  EditMacro,
  DeleteMacro,
  NormalizeMacro,
  StartWorkflow,
  CancelWorkflow,
  EditWorkflow,
  DeleteWorkflow,
  StartProfile,
  StopProfile,
  DeleteProfile,
  UpdateProfile,
  StartSynchronizer,
  StopSynchronizer,
  BatchNavigate,
  BatchExecuteMacro,
};

struct ActionTarget {
  std::optional<std::string> profile_id;
  std::optional<std::string> sequence_id;
  std::optional<std::string> workflow_id;
  std::optional<std::vector<std::string>> profile_ids;
  friend bool operator==(const ActionTarget&, const ActionTarget&) = default;
};

// Why the gate refused an action.
enum class GateReasonCode : std::uint8_t {
  ShuttingDown,
  MissingTarget,
  ProfileBusy,
  ProfileStarting,
  ProfileRunning,
  RecordingActive,
  PlaybackActive,
  MacroBusy,
  WorkflowActive,
  SyncActive,
};

struct GateDecision {
  bool allowed = true;
  std::optional<GateReasonCode> reason_code;
  std::optional<std::string> message;

  static GateDecision allow() { return {}; }
  static GateDecision deny(GateReasonCode reason_code, std::string message) {
    return {false, reason_code, std::move(message)};
  }
  friend bool operator==(const GateDecision&, const GateDecision&) = default;
};

// A refused action: the gate's decision with its reason code. `display()` is its sentence, or the
// gate's general refusal when it gave none.
struct GateRefusal {
  static constexpr std::string_view kGeneral = "Action blocked by Brindlecrest safety policy";
  GateDecision decision;

  std::string display() const {
    return decision.message && !decision.message->empty() ? *decision.message : std::string(kGeneral);
  }
  friend bool operator==(const GateRefusal&, const GateRefusal&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Enum<desktop::dto::GatedAction> {
  using E = desktop::dto::GatedAction;
  static constexpr std::string_view name = "GatedAction";
  static constexpr std::string_view doc =
      " Central enumeration of all sensitive, stateful, or long-running user and system actions.";
  static constexpr std::array names = {
      json::name(E::StartRecording, "StartRecording"),
      json::name(E::StopRecording, "StopRecording"),
      json::name(E::CancelRecording, "CancelRecording"),
      json::name(E::StartPlayback, "StartPlayback"),
      json::name(E::PauseResumePlayback, "PauseResumePlayback"),
      json::name(E::StopPlayback, "StopPlayback"),
      json::name(E::ExecuteMacroStep, "ExecuteMacroStep"),
      json::name(E::EditMacro, "EditMacro"),
      json::name(E::DeleteMacro, "DeleteMacro"),
      json::name(E::NormalizeMacro, "NormalizeMacro"),
      json::name(E::StartWorkflow, "StartWorkflow"),
      json::name(E::CancelWorkflow, "CancelWorkflow"),
      json::name(E::EditWorkflow, "EditWorkflow"),
      json::name(E::DeleteWorkflow, "DeleteWorkflow"),
      json::name(E::StartProfile, "StartProfile"),
      json::name(E::StopProfile, "StopProfile"),
      json::name(E::DeleteProfile, "DeleteProfile"),
      json::name(E::UpdateProfile, "UpdateProfile"),
      json::name(E::StartSynchronizer, "StartSynchronizer"),
      json::name(E::StopSynchronizer, "StopSynchronizer"),
      json::name(E::BatchNavigate, "BatchNavigate"),
      json::name(E::BatchExecuteMacro, "BatchExecuteMacro"),
  };
};

// Unlike most records here, the array form always holds all four elements.
template <>
struct Record<desktop::dto::ActionTarget> {
  using R = desktop::dto::ActionTarget;
  static constexpr std::string_view name = "ActionTarget";
  static constexpr std::string_view doc =
      " Contextual target descriptors for an action evaluation or permit acquisition.";
  static constexpr auto fields = std::tuple{
      field("profile_id", &R::profile_id).optional(),
      field("sequence_id", &R::sequence_id).optional(),
      field("workflow_id", &R::workflow_id).optional(),
      field("profile_ids", &R::profile_ids).optional(),
  };
};

template <>
struct Enum<desktop::dto::GateReasonCode> {
  using E = desktop::dto::GateReasonCode;
  static constexpr std::string_view name = "GateReasonCode";
  static constexpr std::array names = {
      json::name(E::ShuttingDown, "SHUTTING_DOWN"),       json::name(E::MissingTarget, "MISSING_TARGET"),
      json::name(E::ProfileBusy, "PROFILE_BUSY"),         json::name(E::ProfileStarting, "PROFILE_STARTING"),
      json::name(E::ProfileRunning, "PROFILE_RUNNING"),   json::name(E::RecordingActive, "RECORDING_ACTIVE"),
      json::name(E::PlaybackActive, "PLAYBACK_ACTIVE"),   json::name(E::MacroBusy, "MACRO_BUSY"),
      json::name(E::WorkflowActive, "WORKFLOW_ACTIVE"),   json::name(E::SyncActive, "SYNC_ACTIVE"),
  };
};

template <>
struct Record<desktop::dto::GateDecision> {
  using R = desktop::dto::GateDecision;
  static constexpr std::string_view name = "GateDecision";
  static constexpr std::string_view doc = " Central outcome decision produced by the safety gate.";
  static constexpr auto fields =
      std::tuple{field("allowed", &R::allowed), field("reason_code", &R::reason_code).optional(),
                 field("message", &R::message).optional()};
};

}  // namespace brindlecrest::core::json
