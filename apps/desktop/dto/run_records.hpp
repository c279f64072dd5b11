#pragma once

// Replies of the run, recorder, chunk-store, spreadsheet and cluster commands. The macro step
// results and reports, the chunk-store collection report and the settings are the model's
// records (proto) and are written by its tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "proto/record_tables.hpp"
#include "proto/workflow.hpp"

namespace brindlecrest::desktop::dto {

// An imported package: the stored workflow and what its checksum does and does not prove.
struct ImportedPackageDto {
  proto::WorkflowDefinition workflow;
  std::string notice;
};

// The statuses the run service moves a run through; the store keeps them as text.
enum class RunStatus : std::uint8_t { Created, Running, Completed, Failed, Cancelled };

// The status a stored text names; none for a text the run service never writes.
std::optional<RunStatus> run_status_from(std::string_view text);

// A step of a run as the run started it.
struct RunStepDto {
  std::string step_id;
  std::string workflow_id;
  std::string node_type;
  std::optional<std::string> label;
  bool disabled = false;
};

struct RunSummaryDto {
  std::string run_id;
  std::string workflow_id;
  RunStatus status = RunStatus::Created;
  std::string created_at;
  std::string updated_at;
  // Both none for a run an older build stored, which kept no steps.
  std::optional<std::string> workflow_name;
  std::optional<std::vector<RunStepDto>> steps;
};

struct ActiveRunDto {
  std::string run_id;
  std::string workflow_id;
  std::string profile_id;
  RunStatus status = RunStatus::Running;
  std::string started_at;
  // As the run started: its workflow's name and number of steps (the card lists them whatever
  // became of the workflow since).
  std::optional<std::string> workflow_name;
  std::optional<std::uint32_t> step_count;
};

struct RunEventsDto {
  std::string events_json;  // the page of journal entries, carried as one string
  std::uint64_t next_seq = 0;
};

struct RecorderStatus {
  std::string profile_id;
  bool is_recording = false;
  std::uint64_t action_count = 0;
  std::optional<std::int64_t> started_at;  // in the recorder's own unit; none while idle
};

struct CasStatsDto {
  std::uint64_t total_chunks = 0;
  std::uint64_t uncompressed_bytes = 0;
  std::uint64_t compressed_bytes = 0;
  double compression_ratio = 0;

  // The ratio is compressed over uncompressed, 0 for an empty store.
  static CasStatsDto of(std::uint64_t total_chunks, std::uint64_t uncompressed_bytes, std::uint64_t compressed_bytes);
};

struct SpreadsheetTableDto {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

struct ClusterNodeDto {
  std::string id;
  std::string host;
  std::uint16_t ssh_port = 0;
  std::string ssh_user;
  std::string alias;
  bool is_enabled = false;
  std::string tunnel_status;
  std::string worker_status;
  float cpu_percent = 0;
  std::uint64_t ram_usage_bytes = 0;
  std::uint64_t total_ram_bytes = 0;
  std::uint32_t active_tabs = 0;
  std::uint32_t max_tabs = 0;
  std::uint32_t ping_ms = 0;
  std::string host_key_fingerprint;
};

}  // namespace brindlecrest::desktop::dto

namespace brindlecrest::core::json {

template <>
struct Record<desktop::dto::ImportedPackageDto> {
  using R = desktop::dto::ImportedPackageDto;
  static constexpr std::string_view name = "ImportedPackageDto";
  static constexpr auto fields = std::tuple{field("workflow", &R::workflow), field("notice", &R::notice)};
};

template <>
struct Enum<desktop::dto::RunStatus> {
  using E = desktop::dto::RunStatus;
  static constexpr std::string_view name = "RunStatus";
  static constexpr std::array names = {json::name(E::Created, "Created"), json::name(E::Running, "Running"),
                                       json::name(E::Completed, "Completed"), json::name(E::Failed, "Failed"),
                                       json::name(E::Cancelled, "Cancelled")};
};

template <>
struct Record<desktop::dto::RunStepDto> {
  using R = desktop::dto::RunStepDto;
  static constexpr std::string_view name = "RunStepDto";
  static constexpr auto fields =
      std::tuple{field("step_id", &R::step_id), field("workflow_id", &R::workflow_id),
                 field("node_type", &R::node_type), field("label", &R::label), field("disabled", &R::disabled)};
};

template <>
struct Record<desktop::dto::RunSummaryDto> {
  using R = desktop::dto::RunSummaryDto;
  static constexpr std::string_view name = "RunSummaryDto";
  static constexpr auto fields =
      std::tuple{field("run_id", &R::run_id),
                 field("workflow_id", &R::workflow_id),
                 field("status", &R::status),
                 field("created_at", &R::created_at),
                 field("updated_at", &R::updated_at),
                 field("workflow_name", &R::workflow_name).doc(" The workflow's name when the run started; null for a run of an older build."),
                 field("steps", &R::steps).doc(" The steps as the run started them; null for a run of an older build.")};
};

template <>
struct Record<desktop::dto::ActiveRunDto> {
  using R = desktop::dto::ActiveRunDto;
  static constexpr std::string_view name = "ActiveRunDto";
  static constexpr auto fields =
      std::tuple{field("run_id", &R::run_id),
                 field("workflow_id", &R::workflow_id),
                 field("profile_id", &R::profile_id),
                 field("status", &R::status),
                 field("started_at", &R::started_at),
                 field("workflow_name", &R::workflow_name).doc(" The workflow's name when the run started."),
                 field("step_count", &R::step_count).doc(" The number of the workflow's steps when the run started.")};
};

template <>
struct Record<desktop::dto::RunEventsDto> {
  using R = desktop::dto::RunEventsDto;
  static constexpr std::string_view name = "RunEventsDto";
  static constexpr auto fields = std::tuple{field("events_json", &R::events_json), field("next_seq", &R::next_seq)};
};

template <>
struct Record<desktop::dto::RecorderStatus> {
  using R = desktop::dto::RecorderStatus;
  static constexpr std::string_view name = "RecorderStatus";
  static constexpr auto fields =
      std::tuple{field("profile_id", &R::profile_id), field("is_recording", &R::is_recording),
                 field("action_count", &R::action_count), field("started_at", &R::started_at).optional()};
};

template <>
struct Record<desktop::dto::CasStatsDto> {
  using R = desktop::dto::CasStatsDto;
  static constexpr std::string_view name = "CasStatsDto";
  static constexpr auto fields =
      std::tuple{field("total_chunks", &R::total_chunks), field("uncompressed_bytes", &R::uncompressed_bytes),
                 field("compressed_bytes", &R::compressed_bytes), field("compression_ratio", &R::compression_ratio)};
};

template <>
struct Record<desktop::dto::SpreadsheetTableDto> {
  using R = desktop::dto::SpreadsheetTableDto;
  static constexpr std::string_view name = "SpreadsheetTableDto";
  static constexpr auto fields = std::tuple{field("headers", &R::headers), field("rows", &R::rows)};
};

template <>
struct Record<desktop::dto::ClusterNodeDto> {
  using R = desktop::dto::ClusterNodeDto;
  static constexpr std::string_view name = "ClusterNodeDto";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("host", &R::host),
      field("ssh_port", &R::ssh_port),
      field("ssh_user", &R::ssh_user),
      field("alias", &R::alias),
      field("is_enabled", &R::is_enabled),
      field("tunnel_status", &R::tunnel_status),
      field("worker_status", &R::worker_status),
      field("cpu_percent", &R::cpu_percent),
      field("ram_usage_bytes", &R::ram_usage_bytes),
      field("total_ram_bytes", &R::total_ram_bytes),
      field("active_tabs", &R::active_tabs),
      field("max_tabs", &R::max_tabs),
      field("ping_ms", &R::ping_ms),
      field("host_key_fingerprint", &R::host_key_fingerprint),
  };
};

}  // namespace brindlecrest::core::json
