#include "desktop/dto/app_error.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace brindlecrest::desktop::dto {

std::uint32_t AdmissionDeniedDetails::round_cpu_percent(double cpu_percent) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(cpu_percent > 0)) return 0;
  const double r = std::round(cpu_percent);
  if (r >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::string_view AppErrorDto::code() const {
  static constexpr std::string_view kCodes[] = {
      "Internal",  "InvalidInput",          "NotFound",          "Conflict", "AdmissionDenied", "ProfileLaunchBlocked",
      "AiFailure", "ProfileAlreadyRunning", "ProfileAlreadyStarting", "WorkflowChanged", "DiskFull", "Busy"};
  static_assert(std::size(kCodes) == std::variant_size_v<Variant>);
  return kCodes[value.index()];
}

const std::string& AppErrorDto::message() const {
  return std::visit(
      [](const auto& v) -> const std::string& {
        if constexpr (requires { v.message; }) return v.message;
        else return v.details.message;
      },
      value);
}

std::string AppErrorDto::display() const {
  static constexpr std::string_view kPrefixes[] = {"internal error: ", "invalid input: ", "not found: ", "conflict: "};
  const auto kind = value.index();
  if (kind < std::size(kPrefixes)) return std::string(kPrefixes[kind]) + message();
  if (std::holds_alternative<ProfileAlreadyRunning>(value) || std::holds_alternative<ProfileAlreadyStarting>(value) ||
      std::holds_alternative<WorkflowChanged>(value)) {
    return std::string(kPrefixes[3]) + message();
  }
  return message();
}

namespace {
constexpr std::string_view kDiskFull =
    "There is no free space left on the disk. Free some space and try again: deleting profiles you no longer need "
    "frees their browser data, and cleaning up unused data (Settings, Storage & cleanup) then frees their saved "
    "snapshots.";
constexpr std::string_view kBusy =
    "The database was busy with other changes for longer than this could wait. Nothing is wrong with it: try again in "
    "a moment.";
}  // namespace

AppErrorDto AppErrorDto::disk_full(std::string_view detail) {
  std::string message(kDiskFull);
  if (!detail.empty()) message += fmt::format(" ({})", detail);
  return {DiskFull{std::move(message)}};
}

AppErrorDto AppErrorDto::busy(std::string_view detail) {
  std::string message(kBusy);
  if (!detail.empty()) message += fmt::format(" ({})", detail);
  return {Busy{std::move(message)}};
}

AppErrorDto AppErrorDto::with_message(std::string message) const {
  // The sentence that says what to do stays; only what failed changes.
  if (std::holds_alternative<DiskFull>(value) || std::holds_alternative<Busy>(value)) {
    AppErrorDto out = std::holds_alternative<DiskFull>(value) ? disk_full(message) : busy(message);
    out.facts = facts;
    return out;
  }
  AppErrorDto out = *this;
  std::visit(
      [&](auto& v) {
        if constexpr (requires { v.message; }) v.message = std::move(message);
        else v.details.message = std::move(message);
      },
      out.value);
  return out;
}

AppErrorDto AppErrorDto::with_reason(AppErrorReason reason) && {
  facts.reason = reason;
  return std::move(*this);
}

AppErrorDto AppErrorDto::with_field(std::string field) && {
  facts.field = std::move(field);
  return std::move(*this);
}

std::string AppErrorDto::to_json() const {
  // Room for the code, the keys and a message of a line or two, instead of growing step by step.
  std::string out;
  out.reserve(256);
  core::json::append_text(out, *this);
  return out;
}
core::json::Value AppErrorDto::to_value() const { return core::json::write_value(*this); }

}  // namespace brindlecrest::desktop::dto
