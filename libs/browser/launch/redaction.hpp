#pragma once

#include <array>
#include <string>
#include <string_view>

namespace brindlecrest::browser::launch {

inline constexpr std::array<std::string_view, 21> SENSITIVE_QUERY_KEYS = {
    "token",  "access_token", "id_token",  "refresh_token", "auth", "key",     "api_key",
    "apikey", "secret",       "password",  "pass",          "pwd",  "session", "sessionid",
    "sid",    "sig",          "signature", "code",          "otp",  "state",   "ticket"};

// One query piece ("name=value" or a bare name): unchanged, or the name followed by
// "=REDACTED" when the name marks a credential or the value is longer than 64 bytes.
std::string redact_query_pair(std::string_view piece);

// A page address with its fragment cut, without user name and password, and every query piece
// passed through redact_query_pair (empty pieces stay in place).
std::string redact_url(std::string_view url);

}  // namespace brindlecrest::browser::launch
