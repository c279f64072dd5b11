#include "app/workflow_reservations.hpp"

namespace brindlecrest::app {

std::string ReservationError::display() const {
  return kind == Kind::AgentSessionActive ? "agent_session_active" : "workflow_profile_active";
}

ProfileReservation::~ProfileReservation() {
  if (!owner_) return;  // moved from
  driver_.reset();
  owner_->release(profile_id_);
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
  if (reserved_.contains(profile_id)) return core::Err(ReservationError{ReservationError::Kind::WorkflowProfileActive});
  reserved_.emplace(profile_id);
  // The workflow drives the browser now; an idle agent session lets go of it.
  if (hooks_.release_session_drivers) hooks_.release_session_drivers(profile_id);
  return ProfileReservation(shared_from_this(), std::string(profile_id));
}

bool WorkflowReservations::is_reserved(std::string_view profile_id) const {
  std::lock_guard lock(mu_);
  return reserved_.contains(profile_id);
}

void WorkflowReservations::release(const std::string& profile_id) {
  std::lock_guard lock(mu_);
  reserved_.erase(profile_id);
}

}  // namespace brindlecrest::app
