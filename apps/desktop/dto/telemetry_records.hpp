#pragma once

// Usage telemetry: the user's consent, one queued event with its context, and the queue as
// Settings shows it. An event carries no free text: only closed enumerations and buckets.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace brindlecrest::desktop::dto {

struct TelemetryConsent {
  bool decided = false;
  bool crash_reports = false;
  bool usage_analytics = false;
  std::string install_id;

  // The stored value: every key may be missing, the array form may stop early.
  static core::Result<TelemetryConsent, core::json::JsonError> from_json_text(std::string_view text);
  std::string serialize() const;

  friend bool operator==(const TelemetryConsent&, const TelemetryConsent&) = default;
};

enum class DurationBucket : std::uint8_t { Under1s, From1To5s, From5To30s, From30sTo2m, From2To10m, Over10m };
enum class CountBucket : std::uint8_t { Zero, One, From2To10, From11To50, From51To200, Over200 };
enum class Outcome : std::uint8_t { Succeeded, Failed };
enum class ProfileSource : std::uint8_t { Form, Import, Clone };
enum class ProxyKind : std::uint8_t { Http, Https, Socks5, Other };
enum class ErrorKind : std::uint8_t { TypeError, ReferenceError, RangeError, SyntaxError, Other };
// The operating-system family of the build that queued an event.
enum class OsFamily : std::uint8_t { Windows, Macos, Linux };

// Whole milliseconds, the fraction cut off; a negative duration counts as none.
DurationBucket duration_bucket(std::chrono::nanoseconds duration);
CountBucket count_bucket(std::uint64_t count);
// Trimmed and lower-cased: "http", "https", "socks5" (also "socks5h"), else Other.
ProxyKind proxy_kind_from_protocol(std::string_view protocol);
// Trimmed, exact case: the four JavaScript error constructors, else Other.
ErrorKind error_kind_from_js_name(std::string_view name);

struct TelemetryEvent {
  struct AppStarted {
    friend bool operator==(const AppStarted&, const AppStarted&) = default;
  };
  struct ProfilesCreated {
    ProfileSource source = ProfileSource::Form;
    CountBucket count = CountBucket::One;
    friend bool operator==(const ProfilesCreated&, const ProfilesCreated&) = default;
  };
  struct ProfileStarted {
    Outcome outcome = Outcome::Succeeded;
    DurationBucket launch = DurationBucket::Under1s;
    friend bool operator==(const ProfileStarted&, const ProfileStarted&) = default;
  };
  struct WorkflowRunFinished {
    Outcome outcome = Outcome::Succeeded;
    CountBucket steps = CountBucket::Zero;
    friend bool operator==(const WorkflowRunFinished&, const WorkflowRunFinished&) = default;
  };
  struct ProxyTested {
    Outcome outcome = Outcome::Succeeded;
    ProxyKind proxy = ProxyKind::Other;
    friend bool operator==(const ProxyTested&, const ProxyTested&) = default;
  };
  struct InterfaceCrashed {
    ErrorKind error_kind = ErrorKind::Other;
    friend bool operator==(const InterfaceCrashed&, const InterfaceCrashed&) = default;
  };
  using Variant =
      std::variant<AppStarted, ProfilesCreated, ProfileStarted, WorkflowRunFinished, ProxyTested, InterfaceCrashed>;
  Variant value;

  // Front-end crashes belong to crash reports, every other event to usage analytics.
  bool is_crash_report() const { return std::holds_alternative<InterfaceCrashed>(value); }

  friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

struct TelemetryEnvelope {
  std::optional<std::string> event_id;
  std::string install_id;
  std::string session_id;
  std::string app_version;
  OsFamily os = OsFamily::Linux;
  std::int64_t at = 0;  // Unix seconds, rounded down to the minute
  TelemetryEvent event;

  // One queue line (without its line feed); a line that does not read fails whole.
  static core::Result<TelemetryEnvelope, core::json::JsonError> from_json_text(std::string_view text);
  std::string serialize() const;
  core::json::Value to_json_value() const;

  friend bool operator==(const TelemetryEnvelope&, const TelemetryEnvelope&) = default;
};

// `unix_seconds` rounded towards minus infinity to a multiple of 60.
std::int64_t telemetry_minute(std::int64_t unix_seconds);

struct TelemetryQueueDto {
  bool endpoint_configured = true;
  std::uint32_t total = 0;
  std::vector<TelemetryEnvelope> events;  // most recent first
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::TelemetryConsent> {
  using R = desktop::dto::TelemetryConsent;
  static constexpr std::string_view name = "TelemetryConsent";
  static constexpr std::string_view doc =
      " The user's telemetry choices. Both kinds are off until the user turns them on.";
  static constexpr auto fields = std::tuple{
      field("decided", &R::decided)
          .defaulted()
          .array_default()
          .doc(" The user has answered the consent question (the first-run dialog stops showing)."),
      field("crash_reports", &R::crash_reports)
          .defaulted()
          .array_default()
          .doc(" Send crash and error reports (error kind only, never messages or stacks)."),
      field("usage_analytics", &R::usage_analytics)
          .defaulted()
          .array_default()
          .doc(" Send anonymous feature usage counts."),
      field("install_id", &R::install_id)
          .defaulted()
          .array_default()
          .doc(" Random id of this installation; empty while nothing is collected."),
  };
};

template <>
struct Enum<desktop::dto::DurationBucket> {
  using E = desktop::dto::DurationBucket;
  static constexpr std::string_view name = "DurationBucket";
  static constexpr std::string_view doc = " A duration, rounded into a coarse bucket.";
  static constexpr std::array names = {
      json::name(E::Under1s, "under1s"),        json::name(E::From1To5s, "from1_to5s"),
      json::name(E::From5To30s, "from5_to30s"), json::name(E::From30sTo2m, "from30s_to2m"),
      json::name(E::From2To10m, "from2_to10m"), json::name(E::Over10m, "over10m"),
  };
};

template <>
struct Enum<desktop::dto::CountBucket> {
  using E = desktop::dto::CountBucket;
  static constexpr std::string_view name = "CountBucket";
  static constexpr std::string_view doc = " A count, rounded into a coarse bucket.";
  static constexpr std::array names = {
      json::name(E::Zero, "zero"),
      json::name(E::One, "one"),
      json::name(E::From2To10, "from2_to10"),
      json::name(E::From11To50, "from11_to50"),
      json::name(E::From51To200, "from51_to200"),
      json::name(E::Over200, "over200"),
  };
};

template <>
struct Enum<desktop::dto::Outcome> {
  using E = desktop::dto::Outcome;
  static constexpr std::string_view name = "Outcome";
  static constexpr std::array names = {json::name(E::Succeeded, "succeeded"), json::name(E::Failed, "failed")};
};

template <>
struct Enum<desktop::dto::OsFamily> {
  using E = desktop::dto::OsFamily;
  static constexpr std::string_view name = "OsFamily";
  static constexpr std::array names = {json::name(E::Windows, "windows"), json::name(E::Macos, "macos"),
                                       json::name(E::Linux, "linux")};
};

template <>
struct Enum<desktop::dto::ProfileSource> {
  using E = desktop::dto::ProfileSource;
  static constexpr std::string_view name = "ProfileSource";
  static constexpr std::array names = {json::name(E::Form, "form"), json::name(E::Import, "import"),
                                       json::name(E::Clone, "clone")};
};

template <>
struct Enum<desktop::dto::ProxyKind> {
  using E = desktop::dto::ProxyKind;
  static constexpr std::string_view name = "ProxyKind";
  static constexpr std::array names = {json::name(E::Http, "http"), json::name(E::Https, "https"),
                                       json::name(E::Socks5, "socks5"), json::name(E::Other, "other")};
};

template <>
struct Enum<desktop::dto::ErrorKind> {
  using E = desktop::dto::ErrorKind;
  static constexpr std::string_view name = "ErrorKind";
  static constexpr std::string_view doc =
      " JavaScript error constructor names; anything else is `Other` (no free text is kept).";
  static constexpr std::array names = {
      json::name(E::TypeError, "type_error"),
      json::name(E::ReferenceError, "reference_error"),
      json::name(E::RangeError, "range_error"),
      json::name(E::SyntaxError, "syntax_error"),
      json::name(E::Other, "other"),
  };
};

template <>
struct Record<desktop::dto::TelemetryEvent::ProfilesCreated> {
  using R = desktop::dto::TelemetryEvent::ProfilesCreated;
  static constexpr std::string_view name = "ProfilesCreated";
  static constexpr auto fields = std::tuple{field("source", &R::source), field("count", &R::count)};
};

template <>
struct Record<desktop::dto::TelemetryEvent::ProfileStarted> {
  using R = desktop::dto::TelemetryEvent::ProfileStarted;
  static constexpr std::string_view name = "ProfileStarted";
  static constexpr auto fields = std::tuple{field("outcome", &R::outcome), field("launch", &R::launch)};
};

template <>
struct Record<desktop::dto::TelemetryEvent::WorkflowRunFinished> {
  using R = desktop::dto::TelemetryEvent::WorkflowRunFinished;
  static constexpr std::string_view name = "WorkflowRunFinished";
  static constexpr auto fields = std::tuple{field("outcome", &R::outcome), field("steps", &R::steps)};
};

template <>
struct Record<desktop::dto::TelemetryEvent::ProxyTested> {
  using R = desktop::dto::TelemetryEvent::ProxyTested;
  static constexpr std::string_view name = "ProxyTested";
  static constexpr auto fields = std::tuple{field("outcome", &R::outcome), field("proxy", &R::proxy)};
};

template <>
struct Record<desktop::dto::TelemetryEvent::InterfaceCrashed> {
  using R = desktop::dto::TelemetryEvent::InterfaceCrashed;
  static constexpr std::string_view name = "InterfaceCrashed";
  static constexpr auto fields = std::tuple{field("error_kind", &R::error_kind)};
};

template <>
struct Enum<desktop::dto::TelemetryEvent::Variant> {
  using E = desktop::dto::TelemetryEvent;
  static constexpr std::string_view name = "TelemetryEvent";
  static constexpr std::string_view doc =
      " Everything Brindlecrest can report. Only enum values and buckets: no free text.";
  static constexpr auto layout = internal("event").with_array_form();
  static constexpr auto variants = std::tuple{
      unit<E::AppStarted>("app_started"),
      struct_variant<E::ProfilesCreated>("profiles_created"),
      struct_variant<E::ProfileStarted>("profile_started"),
      struct_variant<E::WorkflowRunFinished>("workflow_run_finished"),
      struct_variant<E::ProxyTested>("proxy_tested"),
      struct_variant<E::InterfaceCrashed>("interface_crashed"),
  };
};

template <>
struct Record<desktop::dto::TelemetryEnvelope> {
  using R = desktop::dto::TelemetryEnvelope;
  static constexpr std::string_view name = "TelemetryEnvelope";
  static constexpr std::string_view doc = " One queued event with the context every event carries.";
  static constexpr auto fields = std::tuple{
      field("event_id", &R::event_id)
          .optional()
          .doc(" Random UUID v4 used by the server to distinguish separate events."),
      field("install_id", &R::install_id),
      field("session_id", &R::session_id).doc(" Random per app launch, to group events of one session."),
      field("app_version", &R::app_version),
      field("os", &R::os).doc(" `windows`, `macos` or `linux`."),
      field("at", &R::at).doc(" Unix time in seconds, rounded down to the minute."),
      field("event", &R::event),
  };
};

template <>
struct Record<desktop::dto::TelemetryQueueDto> {
  using R = desktop::dto::TelemetryQueueDto;
  static constexpr std::string_view name = "TelemetryQueueDto";
  static constexpr std::string_view doc = " What Settings shows about the local queue.";
  static constexpr auto fields = std::tuple{
      field("endpoint_configured", &R::endpoint_configured).doc(" Whether this build can send events at all."),
      field("total", &R::total),
      field("events", &R::events).doc(" Most recent events first."),
  };
};

}  // namespace brindlecrest::core::json
