#pragma once

// Usage telemetry as far as this build keeps it: the user's consent (stored under the settings
// key "telemetry_consent"), an anonymous installation id, a session id per launch, and the local
// queue `telemetry/queue.jsonl`, one envelope a line, which the user can read, trim by changing
// the consent, or delete. Nothing is recorded unless its kind is switched on.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::services {

struct TelemetryError {
  enum class Kind { Storage, Queue };
  Kind kind = Kind::Storage;
  std::string message;

  // "telemetry storage error: ..." or "telemetry queue error: ...".
  std::string display() const;
};

class Telemetry {
 public:
  static constexpr std::size_t kTrimAbove = 2200;  // an append past this many entries trims the queue
  static constexpr std::size_t kKeep = 2000;       // entries kept by a trim and shown by `pending`

  using UnixNow = std::function<std::int64_t()>;

  // Reads the stored consent (the defaults when it is missing or unreadable) and makes this
  // launch's session id. Never fails.
  Telemetry(storage::Database db, const std::filesystem::path& data_root, UnixNow now = {});

  dto::TelemetryConsent consent() const;
  const std::string& session_id() const { return session_id_; }
  const std::filesystem::path& queue_path() const { return queue_path_; }

  // Stores the choices (an installation id made when one is switched on, emptied when both are
  // off), then drops the queued events the new consent no longer allows. A failure to store
  // changes nothing; a queue failure comes after the new consent is in force.
  core::Result<dto::TelemetryConsent, TelemetryError> set_consent(bool crash_reports, bool usage_analytics);
  // A new installation id (none while both kinds are off) and an empty queue.
  core::Result<dto::TelemetryConsent, TelemetryError> delete_data();
  // The newest `limit` queued envelopes, newest first, and how many are queued (at most kKeep).
  core::Result<dto::TelemetryQueueDto, TelemetryError> pending(std::uint32_t limit);
  // Queues the event when its kind is switched on; a failure is logged and the event lost.
  void record(const dto::TelemetryEvent& event);

 private:
  core::Result<void, TelemetryError> store_consent(const dto::TelemetryConsent& consent) const;
  // Both with `queue_mu_` held.
  core::Result<std::vector<dto::TelemetryEnvelope>, TelemetryError> read_queue() const;
  core::Result<void, TelemetryError> rewrite_queue(const std::vector<dto::TelemetryEnvelope>& entries) const;
  core::Result<void, TelemetryError> append(const dto::TelemetryEnvelope& envelope);

  storage::Database db_;
  std::filesystem::path queue_path_;
  UnixNow now_;
  std::string session_id_;
  mutable std::shared_mutex consent_mu_;
  dto::TelemetryConsent consent_;
  std::mutex queue_mu_;                     // every use of the queue file, and the count below
  std::optional<std::size_t> queued_count_;  // unknown until the queue was first read
};

// The queue as the front end reads it: at most 500 events (100 when no limit is given); a
// failure is `Internal` with its text.
inline constexpr std::uint32_t kMaxPendingShown = 500;
core::Result<dto::TelemetryQueueDto, dto::AppErrorDto> pending_telemetry(Telemetry& telemetry,
                                                                         std::optional<std::uint32_t> limit);

// Whether the consent lets this event be queued.
bool telemetry_allows(const dto::TelemetryConsent& consent, const dto::TelemetryEvent& event);

}  // namespace brindlecrest::desktop::services
