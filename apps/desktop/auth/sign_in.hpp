#pragma once

// The pieces of one browser sign-in: the pending sign-in with its ten-minute limit, the state
// token, the PKCE values, query-value encoding, the constant-time comparison of the returned
// state and the portal address that starts it all.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecrest::desktop::auth {

inline constexpr std::chrono::seconds kPendingLoginLifetime{600};
inline constexpr std::string_view kClientId = "brindlecrest-desktop";
inline constexpr std::string_view kRedirectUri = "brindlecrest://auth/callback";

struct PendingLogin {
  std::string code_verifier;
  std::string state;
  std::chrono::steady_clock::time_point started_at;

  // Exactly 600 s after the start is still valid; a nanosecond later is not.
  bool is_expired(std::chrono::steady_clock::time_point now) const;
};

// The application's one slot for the sign-in in progress. Held only for short sections, never
// across a wait.
struct PendingLoginSlot {
  std::mutex mu;
  std::optional<PendingLogin> login;
};

// 64 lowercase hexadecimal digits: two random version-4 UUIDs without hyphens. Aborts when the
// system has no randomness to give.
std::string random_state_token();

struct PkceChallenge {
  std::string code_verifier;   // 43 characters of URL-safe Base64: two random version-4 UUIDs
  std::string code_challenge;  // URL-safe Base64 of the verifier's SHA-256
  std::string code_challenge_method = "S256";

  static PkceChallenge create();
  // The S256 challenge of a given verifier.
  static std::string challenge_of(std::string_view verifier);
};

// Percent-encoding of one query value: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes "%"
// and two uppercase hexadecimal digits.
std::string encode_component(std::string_view text);

// Equality in time that depends only on the lengths. Empty strings are never equal.
bool constant_time_eq(std::string_view a, std::string_view b);

// URL-safe Base64 without padding.
std::string base64url(std::string_view bytes);

// The base address without its trailing slashes.
std::string_view trim_trailing_slashes(std::string_view base_url);

// The sign-in page: the base without its trailing slashes, the login path and the encoded query
// values.
std::string authorization_url(std::string_view base_url, const PkceChallenge& pkce, std::string_view state);

}  // namespace brindlecrest::desktop::auth
