#pragma once

// Which profiles a workflow run holds. A run reserves its profile before anything else is
// loaded or stored, so two starts on one profile are serialised here, and an agent session that
// is working on the profile keeps workflows off it. The hold is a part of the profile's session,
// a held one: the session's end leaves it until the run lets go.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/browser_registry.hpp"
#include "core/profile_parts.hpp"
#include "core/result.hpp"

namespace brindlecrest::app {

struct ReservationError {
  enum class Kind : std::uint8_t { AgentSessionActive, WorkflowProfileActive };
  Kind kind = Kind::WorkflowProfileActive;
  // "agent_session_active" / "workflow_profile_active": codes the front end matches.
  std::string display() const;
};

class WorkflowReservations;

// One profile held for a workflow. Dropping it clears the browser's driver mark first, then
// frees the profile.
class ProfileReservation {
 public:
  ProfileReservation(ProfileReservation&&) noexcept = default;
  ProfileReservation& operator=(ProfileReservation&&) = delete;
  ProfileReservation(const ProfileReservation&) = delete;
  ~ProfileReservation();

  const std::string& profile_id() const { return profile_id_; }
  // The claim on the profile's entry in the registry of running browsers.
  void set_driver(DriverGuard driver) { driver_.emplace(std::move(driver)); }
  bool has_driver() const { return driver_.has_value(); }

 private:
  friend class WorkflowReservations;
  ProfileReservation(std::shared_ptr<WorkflowReservations> owner, std::string profile_id,
                     std::shared_ptr<core::ProfilePart> part)
      : owner_(std::move(owner)), profile_id_(std::move(profile_id)), part_(std::move(part)) {}

  std::shared_ptr<WorkflowReservations> owner_;
  std::string profile_id_;
  std::shared_ptr<core::ProfilePart> part_;  // as filed in the profile's session
  std::optional<DriverGuard> driver_;
};

class WorkflowReservations : public std::enable_shared_from_this<WorkflowReservations> {
 public:
  // What the agent runtime answers for a profile: whether a session bound to it is busy, and
  // the release of its sessions' driver marks once a workflow takes the profile over. When
  // `hold_sessions` is given, the reservation takes it first and keeps what it returns (the
  // runtime's registry lock) until it is done, and the two other hooks run under it: the
  // runtime checks reservations under that same lock, so the lock order is one everywhere and a
  // user message cannot slip in between the busy check and the reservation.
  struct AgentHooks {
    std::function<bool(std::string_view profile_id)> session_busy;
    std::function<void(std::string_view profile_id)> release_session_drivers;
    std::function<std::unique_lock<std::mutex>()> hold_sessions;
  };

  // The holds are filed in `parts`, the profiles' sessions; by default in records of its own.
  static std::shared_ptr<WorkflowReservations> create(
      std::shared_ptr<core::ProfileParts> parts = std::make_shared<core::LocalProfileParts>()) {
    return std::shared_ptr<WorkflowReservations>(new WorkflowReservations(std::move(parts)));
  }

  void set_agent_hooks(AgentHooks hooks);
  // Under one lock: refused while an agent session on the profile is busy, or while the
  // profile is already reserved; otherwise reserved.
  core::Result<ProfileReservation, ReservationError> reserve(std::string_view profile_id);
  bool is_reserved(std::string_view profile_id) const;

 private:
  friend class ProfileReservation;
  explicit WorkflowReservations(std::shared_ptr<core::ProfileParts> parts) : parts_(std::move(parts)) {}
  void release(const std::string& profile_id, const core::ProfilePart* part);

  mutable std::mutex mu_;
  AgentHooks hooks_;
  std::shared_ptr<core::ProfileParts> parts_;
};

}  // namespace brindlecrest::app
