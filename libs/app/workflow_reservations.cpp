#include "app/workflow_reservations.hpp"

namespace brindlecrest::app {

namespace {

// The hold's key among the other parts of a profile's session: one hold per profile.
constexpr std::string_view kHoldKey = "workflow-hold";

// Nothing to end: the stop cancels the profile's runs, and each gives its hold back itself.
struct WorkflowHold final : core::ProfilePart {
  void end() override {}
  bool held() const override { return true; }
};

}  // namespace

std::string ReservationError::display() const {
  return kind == Kind::AgentSessionActive ? "agent_session_active" : "workflow_profile_active";
}

ProfileReservation::~ProfileReservation() {
  if (!owner_) return;  // moved from
  driver_.reset();
  owner_->release(profile_id_, part_.get());
}

void WorkflowReservations::set_agent_hooks(AgentHooks hooks) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(hooks);
}

core::Result<ProfileReservation, ReservationError> WorkflowReservations::reserve(std::string_view profile_id) {
  std::function<std::unique_lock<std::mutex>()> hold;
  {
    std::lock_guard lock(mu_);
    hold = hooks_.hold_sessions;
  }
  std::unique_lock<std::mutex> sessions;
  if (hold) sessions = hold();
  std::lock_guard lock(mu_);
  if (hooks_.session_busy && hooks_.session_busy(profile_id)) {
    return core::Err(ReservationError{ReservationError::Kind::AgentSessionActive});
  }
  auto part = std::make_shared<WorkflowHold>();
  if (!parts_->add(std::string(profile_id), std::string(kHoldKey), part))
    return core::Err(ReservationError{ReservationError::Kind::WorkflowProfileActive});
  // The workflow drives the browser now; an idle agent session lets go of it.
  if (hooks_.release_session_drivers) hooks_.release_session_drivers(profile_id);
  return ProfileReservation(shared_from_this(), std::string(profile_id), std::move(part));
}

bool WorkflowReservations::is_reserved(std::string_view profile_id) const { return parts_->has(profile_id, kHoldKey); }

void WorkflowReservations::release(const std::string& profile_id, const core::ProfilePart* part) {
  parts_->remove(profile_id, kHoldKey, part);
}

}  // namespace brindlecrest::app
