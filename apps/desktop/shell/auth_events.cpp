/*
 * Turns each sign-in outcome into JSON text and passes it straight to the sink, keeping no state
 * between calls.
 */
#include "desktop/shell/auth_events.hpp"

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace brindlecrest::desktop {

core::Result<void, auth::AuthEventError> FrontEndAuthEvents::session_updated(const dto::AuthStateDto& state) {
  sink_.emit("auth:session-updated", core::json::write_text(state));
  return core::Ok;
}

void FrontEndAuthEvents::error(std::string_view message) {
  std::string payload = R"({"error":)";
  // Adds the quotes itself, so the literals around it hold none: denied becomes
  // {"error":"denied"}.
  core::json::append_string(payload, message);
  payload += '}';
  sink_.emit("auth:error", std::move(payload));
}

}  // namespace brindlecrest::desktop
