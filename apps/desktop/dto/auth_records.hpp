#pragma once

// Signing in to the maker's web service. The session token travels only between the web
// service, the sign-in service and the credential store: nothing written for the front end
// carries it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace brindlecrest::desktop::dto {

// A token answer without an expiry lasts this long from the moment it is read.
inline constexpr std::int64_t kDefaultSessionSeconds = 2592000;

struct DesktopUser {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  friend bool operator==(const DesktopUser&, const DesktopUser&) = default;
};

// Kept in the credential store under "desktop_session".
struct DesktopAuthSession {
  std::string token;
  DesktopUser user;
  std::int64_t expires_at = 0;

  // The stored text: every field required, a key given twice or anything after it refused.
  static core::Result<DesktopAuthSession, core::json::JsonError> from_json_text(std::string_view text);
  std::string to_json() const;

  friend bool operator==(const DesktopAuthSession&, const DesktopAuthSession&) = default;
};

// The body of the web service's answer to the code exchange.
struct TokenExchangeResponse {
  std::string token;
  std::int64_t expires_at = 0;
  DesktopUser user;

  static core::Result<TokenExchangeResponse, core::json::JsonError> from_json_text(std::string_view text);
  friend bool operator==(const TokenExchangeResponse&, const TokenExchangeResponse&) = default;
};

// The body of the web service's answer to a session verification.
struct SessionVerifyResponse {
  DesktopUser user;
  std::int64_t expires_at = 0;

  static core::Result<SessionVerifyResponse, core::json::JsonError> from_json_text(std::string_view text);
  friend bool operator==(const SessionVerifyResponse&, const SessionVerifyResponse&) = default;
};

struct AuthStateDto {
  bool is_authenticated = false;
  std::optional<DesktopUser> user;
  std::optional<std::int64_t> expires_at;

  // None gives the signed-out state; the expiry is not compared with the clock.
  static AuthStateDto of(const std::optional<DesktopAuthSession>& session);
};

struct AuthLoginUrlDto {
  std::string url;
};

// Unix seconds now plus the default session length.
std::int64_t default_session_expiry();

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::DesktopUser> {
  using R = desktop::dto::DesktopUser;
  static constexpr std::string_view name = "DesktopUser";
  static constexpr auto fields =
      std::tuple{field("id", &R::id), field("email", &R::email), field("name", &R::name).optional(),
                 field("avatar_url", &R::avatar_url).optional()};
};

template <>
struct Record<desktop::dto::DesktopAuthSession> {
  using R = desktop::dto::DesktopAuthSession;
  static constexpr std::string_view name = "DesktopAuthSession";
  static constexpr auto fields =
      std::tuple{field("token", &R::token), field("user", &R::user), field("expires_at", &R::expires_at)};
};

template <>
struct Record<desktop::dto::TokenExchangeResponse> {
  using R = desktop::dto::TokenExchangeResponse;
  static constexpr std::string_view name = "TokenExchangeResponse";
  static constexpr auto fields = std::tuple{
      field("token", &R::token).alias("access_token"),
      field("expires_at", &R::expires_at).defaulted(&desktop::dto::default_session_expiry).array_default(),
      field("user", &R::user).alias("user_profile"),
  };
};

template <>
struct Record<desktop::dto::SessionVerifyResponse> {
  using R = desktop::dto::SessionVerifyResponse;
  static constexpr std::string_view name = "SessionVerifyResponse";
  static constexpr auto fields = std::tuple{field("user", &R::user), field("expires_at", &R::expires_at)};
};

template <>
struct Record<desktop::dto::AuthStateDto> {
  using R = desktop::dto::AuthStateDto;
  static constexpr std::string_view name = "AuthStateDto";
  static constexpr auto fields =
      std::tuple{field("is_authenticated", &R::is_authenticated), field("user", &R::user).optional(),
                 field("expires_at", &R::expires_at).optional()};
};

template <>
struct Record<desktop::dto::AuthLoginUrlDto> {
  using R = desktop::dto::AuthLoginUrlDto;
  static constexpr std::string_view name = "AuthLoginUrlDto";
  static constexpr auto fields = std::tuple{field("url", &R::url)};
};

}  // namespace brindlecrest::core::json
