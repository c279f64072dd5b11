#include "desktop/dto/auth_records.hpp"

#include <chrono>

#include "desktop/dto/wire.hpp"

namespace brindlecrest::desktop::dto {

std::int64_t default_session_expiry() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() + kDefaultSessionSeconds;
}

core::Result<DesktopAuthSession, core::json::JsonError> DesktopAuthSession::from_json_text(std::string_view text) {
  return read_document<DesktopAuthSession>(text);
}

std::string DesktopAuthSession::to_json() const { return core::json::write_text(*this); }

core::Result<TokenExchangeResponse, core::json::JsonError> TokenExchangeResponse::from_json_text(
    std::string_view text) {
  return read_document<TokenExchangeResponse>(text);
}

core::Result<SessionVerifyResponse, core::json::JsonError> SessionVerifyResponse::from_json_text(
    std::string_view text) {
  return read_document<SessionVerifyResponse>(text);
}

AuthStateDto AuthStateDto::of(const std::optional<DesktopAuthSession>& session) {
  if (!session) return {};
  return {true, session->user, session->expires_at};
}

}  // namespace brindlecrest::desktop::dto
