#pragma once

// The one error a command returns to the front end: `code` names the failure, `details` is
// the message text or, for three codes, a record whose own `kind` picks the front end's text.
// Beside them, for programs only, the facts a reader decides on where the code is not enough:
// the text is for people and no reader takes anything from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/agent/error_records.hpp"
#include "app/agent/turn_error.hpp"
#include "app/llm/llm_error.hpp"
#include "core/json/record.hpp"
#include "core/json/type_describe.hpp"

namespace brindlecrest::desktop::dto {

enum class AdmissionDeniedKind : std::uint8_t { ResourceSaturation, MaximumBrowsers, TelemetryUnavailable };

struct AdmissionDeniedDetails {
  AdmissionDeniedKind kind = AdmissionDeniedKind::ResourceSaturation;
  std::uint64_t available_ram_mb = 0;
  std::uint32_t cpu_percent = 0;
  std::optional<std::uint64_t> max_active_browsers;  // set for MaximumBrowsers only
  std::string message;

  // Nearest whole percent, half away from zero; negative (or not a number) gives 0 and a value
  // beyond the 32-bit range its maximum.
  static std::uint32_t round_cpu_percent(double cpu_percent);

  friend bool operator==(const AdmissionDeniedDetails&, const AdmissionDeniedDetails&) = default;
};

enum class ProfileLaunchBlockedKind : std::uint8_t { UnreadableFingerprint, UnusableProxy };

struct ProfileLaunchBlockedDetails {
  ProfileLaunchBlockedKind kind = ProfileLaunchBlockedKind::UnreadableFingerprint;
  std::string message;  // English, for clients that do not localize the kind
  friend bool operator==(const ProfileLaunchBlockedDetails&, const ProfileLaunchBlockedDetails&) = default;
};

struct AiFailureDetails {
  app::agent::AgentTurnErrorKind kind = app::agent::AgentTurnErrorKind::Other;
  std::string message;
  std::optional<app::llm::UsageLimit> usage_limit;  // only for a usage-limit refusal
  friend bool operator==(const AiFailureDetails&, const AiFailureDetails&) = default;
};

// Why, for the few failures a reader treats apart from others of their code.
enum class AppErrorReason : std::uint8_t {
  NotAvailable,         // the command (or its subsystem) is not part of this build: nothing was done
  UnreadableArguments,  // the command's arguments could not be read; its body never ran
};

struct AppErrorFacts {
  // The request's field a refusal concerns, by its own key in the request ("name", "start_url",
  // "proxy", ...).
  std::optional<std::string> field;
  std::optional<AppErrorReason> reason;
  friend bool operator==(const AppErrorFacts&, const AppErrorFacts&) = default;
};

struct AppErrorDto {
  struct Internal {
    std::string message;
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  struct InvalidInput {
    std::string message;
    friend bool operator==(const InvalidInput&, const InvalidInput&) = default;
  };
  struct NotFound {
    std::string message;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Conflict {
    std::string message;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct AdmissionDenied {
    AdmissionDeniedDetails details;
    friend bool operator==(const AdmissionDenied&, const AdmissionDenied&) = default;
  };
  struct ProfileLaunchBlocked {
    ProfileLaunchBlockedDetails details;
    friend bool operator==(const ProfileLaunchBlocked&, const ProfileLaunchBlocked&) = default;
  };
  struct AiFailure {
    AiFailureDetails details;
    friend bool operator==(const AiFailure&, const AiFailure&) = default;
  };
  // A start refused because the profile already runs, or another start of it is under way: the
  // front end takes the first as started and tells the second apart, by the code alone.
  struct ProfileAlreadyRunning {
    std::string message;
    friend bool operator==(const ProfileAlreadyRunning&, const ProfileAlreadyRunning&) = default;
  };
  struct ProfileAlreadyStarting {
    std::string message;
    friend bool operator==(const ProfileAlreadyStarting&, const ProfileAlreadyStarting&) = default;
  };
  // A save made from an older version of a workflow than the stored one: the front end offers to
  // reload the stored one or to save its own as a copy.
  struct WorkflowChanged {
    std::string message;
    friend bool operator==(const WorkflowChanged&, const WorkflowChanged&) = default;
  };
  // A write refused because the disk (or the user's quota on it) has no room left.
  struct DiskFull {
    std::string message;
    friend bool operator==(const DiskFull&, const DiskFull&) = default;
  };
  // A wait for the database that ran out while other changes held it: nothing is wrong, and the
  // same call can succeed a moment later.
  struct Busy {
    std::string message;
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  using Variant = std::variant<Internal, InvalidInput, NotFound, Conflict, AdmissionDenied, ProfileLaunchBlocked,
                               AiFailure, ProfileAlreadyRunning, ProfileAlreadyStarting, WorkflowChanged, DiskFull,
                               Busy>;

  Variant value;
  AppErrorFacts facts;

  static AppErrorDto internal(std::string message) { return {Internal{std::move(message)}}; }
  static AppErrorDto invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
  static AppErrorDto not_found(std::string message) { return {NotFound{std::move(message)}}; }
  static AppErrorDto conflict(std::string message) { return {Conflict{std::move(message)}}; }
  static AppErrorDto admission_denied(AdmissionDeniedDetails d) { return {AdmissionDenied{std::move(d)}}; }
  static AppErrorDto profile_launch_blocked(ProfileLaunchBlockedDetails d) {
    return {ProfileLaunchBlocked{std::move(d)}};
  }
  static AppErrorDto ai_failure(AiFailureDetails d) { return {AiFailure{std::move(d)}}; }
  static AppErrorDto profile_already_running(std::string message) {
    return {ProfileAlreadyRunning{std::move(message)}};
  }
  static AppErrorDto profile_already_starting(std::string message) {
    return {ProfileAlreadyStarting{std::move(message)}};
  }
  static AppErrorDto workflow_changed(std::string message) { return {WorkflowChanged{std::move(message)}}; }
  // The disk-full sentence with what failed (`detail`, the operation's own text) after it.
  static AppErrorDto disk_full(std::string_view detail);
  // The sentence that says to try again, with what waited (`detail`) after it.
  static AppErrorDto busy(std::string_view detail);

  // "Internal", "AdmissionDenied", ...
  std::string_view code() const;
  // The details text, or the detail record's `message`.
  const std::string& message() const;
  // The text logs show: "internal error: ", "invalid input: ", "not found: " or "conflict: "
  // before the message (the two start refusals and a changed workflow are conflicts there too);
  // the detail kinds show
  // their message alone.
  std::string display() const;
  // The same code and details with another message.
  AppErrorDto with_message(std::string message) const;
  // The same error naming its reason, or the request field it concerns.
  AppErrorDto with_reason(AppErrorReason reason) &&;
  AppErrorDto with_field(std::string field) &&;

  // The object {"code":...,"details":...} with the facts that are known beside them, as text and
  // as the value the call is rejected with.
  std::string to_json() const;
  core::json::Value to_value() const;

  friend bool operator==(const AppErrorDto&, const AppErrorDto&) = default;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {




template <>
struct Enum<desktop::dto::AdmissionDeniedKind> {
  using E = desktop::dto::AdmissionDeniedKind;
  static constexpr std::string_view name = "AdmissionDeniedKind";
  static constexpr std::array names = {json::name(E::ResourceSaturation, "resource_saturation"),
                                       json::name(E::MaximumBrowsers, "maximum_browsers"),
                                       json::name(E::TelemetryUnavailable, "telemetry_unavailable")};
};

template <>
struct Record<desktop::dto::AdmissionDeniedDetails> {
  using R = desktop::dto::AdmissionDeniedDetails;
  static constexpr std::string_view name = "AdmissionDeniedDetails";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("available_ram_mb", &R::available_ram_mb),
      field("cpu_percent", &R::cpu_percent),
      field("max_active_browsers", &R::max_active_browsers).optional(),
      field("message", &R::message),
  };
};

template <>
struct Enum<desktop::dto::ProfileLaunchBlockedKind> {
  using E = desktop::dto::ProfileLaunchBlockedKind;
  static constexpr std::string_view name = "ProfileLaunchBlockedKind";
  static constexpr std::array names = {json::name(E::UnreadableFingerprint, "unreadable_fingerprint"),
                                       json::name(E::UnusableProxy, "unusable_proxy")};
};

template <>
struct Record<desktop::dto::ProfileLaunchBlockedDetails> {
  using R = desktop::dto::ProfileLaunchBlockedDetails;
  static constexpr std::string_view name = "ProfileLaunchBlockedDetails";
  static constexpr auto fields = std::tuple{field("kind", &R::kind), field("message", &R::message)};
};

template <>
struct Record<desktop::dto::AiFailureDetails> {
  using R = desktop::dto::AiFailureDetails;
  static constexpr std::string_view name = "AiFailureDetails";
  static constexpr auto fields = std::tuple{field("kind", &R::kind), field("message", &R::message),
                                            field("usage_limit", &R::usage_limit).optional()};
};

template <>
struct Enum<desktop::dto::AppErrorReason> {
  using E = desktop::dto::AppErrorReason;
  static constexpr std::string_view name = "AppErrorReason";
  static constexpr std::array names = {json::name(E::NotAvailable, "not_available"),
                                       json::name(E::UnreadableArguments, "unreadable_arguments")};
};

template <>
struct Record<desktop::dto::AppErrorFacts> {
  using R = desktop::dto::AppErrorFacts;
  static constexpr std::string_view name = "AppErrorFacts";
  static constexpr auto fields = std::tuple{field("field", &R::field).optional().omit_when_absent(),
                                            field("reason", &R::reason).optional().omit_when_absent()};
};

template <>
struct Enum<desktop::dto::AppErrorDto::Variant> {
  using A = desktop::dto::AppErrorDto;
  static constexpr std::string_view name = "AppErrorCode";
  static constexpr auto layout = adjacent("code", "details");
  static constexpr auto variants = std::tuple{
      newtype("Internal", &A::Internal::message),
      newtype("InvalidInput", &A::InvalidInput::message),
      newtype("NotFound", &A::NotFound::message),
      newtype("Conflict", &A::Conflict::message),
      newtype("AdmissionDenied", &A::AdmissionDenied::details),
      newtype("ProfileLaunchBlocked", &A::ProfileLaunchBlocked::details),
      newtype("AiFailure", &A::AiFailure::details),
      newtype("ProfileAlreadyRunning", &A::ProfileAlreadyRunning::message),
      newtype("ProfileAlreadyStarting", &A::ProfileAlreadyStarting::message),
      newtype("WorkflowChanged", &A::WorkflowChanged::message),
      newtype("DiskFull", &A::DiskFull::message),
      newtype("Busy", &A::Busy::message),
  };
};

// The code and details as the variant writes them, then the facts that are set.
template <>
struct Codec<desktop::dto::AppErrorDto> {
  using A = desktop::dto::AppErrorDto;
  using V = A::Variant;
  template <bool H, class N>
  static rec::NodeResult read_node(const N& n, A& out) {
    return Codec<V>::template read_node<H>(n, out.value);
  }
  static rec::TextResult read_text(TextReader& r, A& out) { return Codec<V>::read_text(r, out.value); }
  static void write_text(std::string& out, const A& v) {
    Codec<V>::write_text(out, v.value);
    std::string facts;
    Codec<desktop::dto::AppErrorFacts>::write_text(facts, v.facts);
    if (facts.size() <= 2 || out.empty() || out.back() != '}') return;
    out.back() = ',';
    out.append(facts, 1);
  }
  static Value write_value(const A& v) {
    Value out = Codec<V>::write_value(v.value);
    Value facts = Codec<desktop::dto::AppErrorFacts>::write_value(v.facts);
    if (const auto* members = facts.if_object())
      for (const auto& m : *members) out.set(m.key, m.value);
    return out;
  }
  static std::string type_name() { return "AppErrorDto"; }
};

namespace types {

// The code's variants and the facts beside them, in one object.
template <>
struct Describe<desktop::dto::AppErrorDto> {
  static DescPtr describe(TypeCollection& types) {
    return detail::named<Enum<desktop::dto::AppErrorDto::Variant>>(types, "AppErrorDto", [](TypeCollection& c) {
      return make(IntersectionDesc{{types::describe<desktop::dto::AppErrorDto::Variant>(c),
                                    types::describe<desktop::dto::AppErrorFacts>(c)}});
    });
  }
};

}  // namespace types

}  // namespace brindlecrest::core::json
