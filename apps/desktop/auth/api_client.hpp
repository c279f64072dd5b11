#pragma once

// The portal's sign-in interface: exchanging an authorization code for a session, checking a
// session and ending it. Callers pass the portal's base address with every call.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/http/http_client.hpp"
#include "core/result.hpp"
#include "desktop/auth/auth_error.hpp"
#include "desktop/dto/auth_records.hpp"

namespace brindlecrest::desktop::auth {

// Shared by the sign-in service; several calls may run at once.
class AuthApi {
 public:
  virtual ~AuthApi() = default;
  virtual boost::asio::awaitable<core::Result<dto::TokenExchangeResponse, AuthError>> exchange_code(
      std::string base_url, std::string code, std::string code_verifier, std::string redirect_uri) = 0;
  // The portal's current view of the session's user.
  virtual boost::asio::awaitable<core::Result<dto::DesktopUser, AuthError>> verify_session(std::string base_url,
                                                                                           std::string token) = 0;
  // Tells the portal the session ends; whatever it answers, or not, is ignored.
  virtual boost::asio::awaitable<void> logout(std::string base_url, std::string token) = 0;
};

// Over the application's HTTP client (its own when none is given). Follows no redirects and
// speaks only http and https.
class AuthApiClient final : public AuthApi {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{15};

  explicit AuthApiClient(std::chrono::milliseconds timeout = kRequestTimeout,
                         std::shared_ptr<app::http::HttpClient> client = nullptr);

  boost::asio::awaitable<core::Result<dto::TokenExchangeResponse, AuthError>> exchange_code(
      std::string base_url, std::string code, std::string code_verifier, std::string redirect_uri) override;
  boost::asio::awaitable<core::Result<dto::DesktopUser, AuthError>> verify_session(std::string base_url,
                                                                                   std::string token) override;
  boost::asio::awaitable<void> logout(std::string base_url, std::string token) override;

 private:
  boost::asio::awaitable<app::http::HttpResult<app::http::Response>> send(app::http::Request request);

  std::chrono::milliseconds timeout_;
  std::shared_ptr<app::http::HttpClient> http_;
  std::string create_error_;  // why there is no client
};

// "404 Not Found", "299 <unknown status code>": a status and its standard reason phrase.
std::string status_line_text(int status);

// A body as text in the character set its Content-Type names (UTF-8 when none); a byte-order
// mark decides when present. Bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace brindlecrest::desktop::auth
