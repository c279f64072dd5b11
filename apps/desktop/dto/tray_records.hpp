/*
 * Defines the label texts and the two enums of the tray, and the tables that tie them to their
 * JSON names. The structs and enums hold plain data; the Record and Enum specializations below
 * give the JSON code the key or text for each member. target_of links the two enums by choosing
 * the page for a kind of failure. A member added to a type needs an entry in its table as well,
 * since the tables are written by hand.
 */
#pragma once

// The tray's texts, sent by the front end in the user's language, and the tray's two kinds.

#include <cstdint>
#include <string>

#include "core/json/record.hpp"

namespace brindlecrest::desktop::dto {

// Read only; placeholders {{count}} and {{detail}} are filled by the tray.
struct TrayLabels {
  std::string open;
  std::string status_idle;
  std::string status_running;
  std::string issues_summary;
  std::string issue_workflow_failed;
  std::string issue_profile_start_failed;
  std::string stop_all;
  std::string quit;
  std::string quit_running;
  friend bool operator==(const TrayLabels&, const TrayLabels&) = default;
};

// The numeric values stay internal: in JSON these enums go by the texts in their Enum tables, so
// renaming an enumerator here leaves the wire text as it is.
enum class TrayIssueKind : std::uint8_t { WorkflowRunFailed, ProfileStartFailed };
enum class TrayNavTarget : std::uint8_t { Profiles, Runs };

// The page that shows a failure of this kind.
inline TrayNavTarget target_of(TrayIssueKind kind) {
  // Every kind other than ProfileStartFailed leads to Runs. A new kind would land there too
  // without a compiler warning, so decide its page here when adding one.
  return kind == TrayIssueKind::ProfileStartFailed ? TrayNavTarget::Profiles : TrayNavTarget::Runs;
}

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::TrayLabels> {
  using R = desktop::dto::TrayLabels;
  static constexpr std::string_view name = "TrayLabels";
  // No entry is marked optional(), unlike some in the update records. The order counts as well: in
  // the array form a text is known by its position alone, so swapping two entries would swap two
  // labels unnoticed, all of them being strings.
  static constexpr auto fields = std::tuple{
      field("open", &R::open),
      field("status_idle", &R::status_idle),
      field("status_running", &R::status_running),
      field("issues_summary", &R::issues_summary),
      field("issue_workflow_failed", &R::issue_workflow_failed),
      field("issue_profile_start_failed", &R::issue_profile_start_failed),
      field("stop_all", &R::stop_all),
      field("quit", &R::quit),
      field("quit_running", &R::quit_running),
  };
};

template <>
struct Enum<desktop::dto::TrayIssueKind> {
  using E = desktop::dto::TrayIssueKind;
  static constexpr std::string_view name = "TrayIssueKind";
  // The array takes its size from its entries, so an enumerator left out here still compiles and
  // simply has no text.
  static constexpr std::array names = {json::name(E::WorkflowRunFailed, "workflow_run_failed"),
                                       json::name(E::ProfileStartFailed, "profile_start_failed")};
};

template <>
struct Enum<desktop::dto::TrayNavTarget> {
  using E = desktop::dto::TrayNavTarget;
  static constexpr std::string_view name = "TrayNavTarget";
  static constexpr std::string_view doc = " A page of the main window the tray can open.";
  static constexpr std::array names = {json::name(E::Profiles, "profiles"), json::name(E::Runs, "runs")};
};

}  // namespace brindlecrest::core::json
