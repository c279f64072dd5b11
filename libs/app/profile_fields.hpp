#pragma once

// The rules a profile's editable fields follow wherever a profile is made or changed (the
// desktop's form, an import, a clone, a group change, the tool server), each failing with its
// message for people, which names the field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "proto/fingerprint_config.hpp"
#include "proto/proxy_config.hpp"
#include "storage/profile_record.hpp"

namespace brindlecrest::app {

// The browser major version a profile presents when nothing better is known.
inline constexpr std::uint32_t kFallbackBrowserMajor = 158;

// How long each text of a profile may be, in characters (code points); the proxy's credentials
// in bytes, as a SOCKS5 proxy takes them.
inline constexpr std::size_t kMaxProfileNameChars = 128;
inline constexpr std::size_t kMaxGroupNameChars = 128;
inline constexpr std::size_t kMaxNotesChars = 10000;
inline constexpr std::size_t kMaxTagChars = 64;
inline constexpr std::size_t kMaxTags = 100;
inline constexpr std::size_t kMaxUserAgentChars = 512;
inline constexpr std::size_t kMaxStartUrlChars = 4096;
inline constexpr std::size_t kMaxExecutionPolicyChars = 64;
inline constexpr std::size_t kMaxWorkflowIdChars = 128;
inline constexpr std::size_t kMaxBrowserVersionChars = 32;
inline constexpr std::size_t kMaxOsChars = 64;
inline constexpr std::size_t kMaxProxyHostChars = 253;  // the longest DNS name
inline constexpr std::size_t kMaxProxyCredentialBytes = 255;

// Why a field was refused: the kind, the field's name, the refused value where the message
// quotes it, and the limit it passed. `display()` is the message for people.
struct FieldError {
  enum class Kind : std::uint8_t {
    NotUtf8,                   // "<field> is not valid UTF-8 text"
    ControlCharacters,         // "<field> must not contain control characters"
    ControlCharactersInLines,  // "... other than line breaks and tabs"
    TooManyChars,              // "<field> must be at most <limit> characters"
    TooManyBytes,              // "<field> must be at most <limit> bytes"
    TooManyTags,
    StoredProxyScheme,         // a stored proxy of a type this build does not know
    ProxyProtocol,             // the protocol as given, quoted
    ProxyPort,
    EmptyProfileName,
    OperatingSystem,
    ScreenResolutionForm,
    ScreenResolutionRange,
    EmptyProxyHost,
    ProxyHost,
    StartUrl,
    StartUrlScheme,
  };
  Kind kind = Kind::NotUtf8;
  std::string field;
  std::string value;
  std::size_t limit = 0;
  // The profile request's field it concerns, by its key there ("name", "start_url", "proxy",
  // ...); empty for a bare text check, whose caller knows.
  std::string key;

  std::string display() const;
  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Whether a text may hold line breaks and tabs (notes); no other control character is ever taken.
enum class Lines : bool { Refused, Kept };

// UTF-8 text of at most `max_chars` characters without control characters (C0, DEL, C1).
// Fails with "<field> must be at most N characters", "<field> must not contain control
// characters" or "<field> is not valid UTF-8 text".
core::Result<void, FieldError> check_text(std::string_view field, std::string_view text, std::size_t max_chars,
                                          Lines lines = Lines::Refused);

// Every field of a profile about to be stored, each by its rule above; the proxy by
// `check_proxy`. Every path that stores a profile passes it.
core::Result<void, FieldError> check_profile_fields(const storage::ProfileRecord& profile);

// A stored proxy: a known type, a host by `check_proxy_host`, a port from 1 to 65535, and
// credentials without control characters of at most 255 bytes.
core::Result<void, FieldError> check_proxy(const proto::ProxyConfig& proxy);

// Trimmed; "Profile name cannot be empty" when nothing is left, else the name's text rule.
core::Result<std::string, FieldError> profile_name(std::string_view name);

// "Windows", "macOS" or "Linux" for any spelling the identity builder knows ("win10", "Mac",
// "linux x86_64"...); "Windows" when not given.
core::Result<std::string, FieldError> os_choice(const std::optional<std::string>& os);

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// "1920x1080" (either case of x); each side from 320 to 16384.
core::Result<ScreenSize, FieldError> screen_size(std::string_view text);

// A browser major version given as text: its leading digits, if any.
std::optional<std::uint32_t> major_version(std::string_view text);

// The host check alone: a name of letters, digits, ".", "-" and "_", or an IPv6 address, at most
// 253 characters. "Invalid proxy host '...'", "Proxy host cannot be empty" or the length.
core::Result<void, FieldError> check_proxy_host(std::string_view host);

// Trimmed; empty stays empty; a text without a scheme is taken as an https address, one with a
// scheme other than http, https or about is refused, and so is one over 4096 characters.
core::Result<std::string, FieldError> start_url(std::string_view text);

// Trimmed, blanks dropped, each kept once in first-seen order.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);

// A new random identity for the operating system ("Windows", "macOS" or "Linux") and browser
// major version.
proto::FingerprintConfig new_fingerprint(std::string_view os, std::uint32_t major);

// The family name `os_choice` gives for an identity: from its platform, else its user agent.
std::string os_of(const proto::FingerprintConfig& fingerprint);

}  // namespace brindlecrest::app
