#pragma once

#include "desktop/auth/service.hpp"
#include "desktop/ipc/events.hpp"

namespace brindlecrest::desktop {

// The sign-in's outcome as front-end events: "auth:session-updated" with the sign-in state, and
// "auth:error" with {"error": text}.
class FrontEndAuthEvents final : public auth::AuthEvents {
 public:
  explicit FrontEndAuthEvents(ipc::EventSink& sink) : sink_(sink) {}

  core::Result<void, auth::AuthEventError> session_updated(const dto::AuthStateDto& state) override;
  void error(std::string_view message) override;

 private:
  ipc::EventSink& sink_;
};

}  // namespace brindlecrest::desktop
