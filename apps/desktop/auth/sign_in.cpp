/*
 * Produces the random values of one browser sign-in and the address that carries them to the
 * portal. PkceChallenge::create makes the verifier and derives its challenge; authorization_url
 * sends the challenge and the state, while the verifier stays behind for the code exchange. When
 * the link returns, constant_time_eq and is_expired decide whether it belongs to the pending
 * sign-in. The functions keep no state between calls.
 */
#include "desktop/auth/sign_in.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace brindlecrest::desktop::auth {

namespace {

using Uuid = std::array<std::uint8_t, 16>;

// A random version-4 UUID (RFC 4122 variant).
Uuid random_uuid_v4() {
  Uuid u{};
  core::secure_random_or_abort(u);
  // Fixed bits replace random ones: the high half of byte 6 becomes 4 (0xAB turns into 0x4B) and
  // the top two bits of byte 8 become 10 (0xFF turns into 0xBF). That leaves 122 random bits.
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

}  // namespace

bool PendingLogin::is_expired(std::chrono::steady_clock::time_point now) const {
  return now - started_at > kPendingLoginLifetime;
}

std::string random_state_token() {
  std::string out;
  out.reserve(64);
  core::append_hex(out, random_uuid_v4());
  core::append_hex(out, random_uuid_v4());
  return out;
}

std::string base64url(std::string_view in) { return core::base64url_encode(in); }

// Hashes the verifier's text, not the bytes it encodes, since the portal receives that text and
// repeats the hash over it.
std::string PkceChallenge::challenge_of(std::string_view verifier) {
  const auto digest = core::sha256(verifier);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkceChallenge PkceChallenge::create() {
  const Uuid a = random_uuid_v4();
  const Uuid b = random_uuid_v4();
  // The lengths are passed explicitly because the random bytes may include zeros. The 32 bytes
  // give 43 characters without padding.
  std::string raw(reinterpret_cast<const char*>(a.data()), a.size());
  raw.append(reinterpret_cast<const char*>(b.data()), b.size());
  PkceChallenge out;
  out.code_verifier = base64url(raw);
  out.code_challenge = challenge_of(out.code_verifier);
  return out;
}

std::string encode_component(std::string_view text) {
  return core::percent_encode(text, &core::is_url_unreserved);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  // Two empty strings compare as different, so a missing state cannot match an empty one.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char acc = 0;
  // volatile keeps the compiler from stopping at the first difference.
  const volatile unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
  const volatile unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
  // Collects each differing bit: 'a' against 'c' leaves 0x02, which no later byte can clear.
  for (std::size_t i = 0; i < a.size(); ++i) acc = static_cast<unsigned char>(acc | (pa[i] ^ pb[i]));
  return acc == 0;
}

// Returns a view into the caller's text, which must outlive it. "a//" gives "a" and "///" gives an
// empty view.
std::string_view trim_trailing_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

std::string authorization_url(std::string_view base_url, const PkceChallenge& pkce, std::string_view state) {
  std::string url(trim_trailing_slashes(base_url));
  url += "/auth/login?client_id=";
  // Appended unencoded, as its letters and hyphen need no escaping. The redirect address below
  // does need it: ":" becomes "%3A" and "/" becomes "%2F".
  url += kClientId;
  url += "&response_type=code&code_challenge=";
  url += encode_component(pkce.code_challenge);
  url += "&code_challenge_method=";
  url += encode_component(pkce.code_challenge_method);
  url += "&state=";
  url += encode_component(state);
  url += "&redirect_uri=";
  url += encode_component(kRedirectUri);
  return url;
}

}  // namespace brindlecrest::desktop::auth
