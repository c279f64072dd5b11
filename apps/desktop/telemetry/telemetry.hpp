#pragma once

// Anonymous usage counts and front-end crash kinds, only as far as the user agreed: the consent
// (kept in the settings), a local queue file of events, and its upload in batches.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/http/http_client.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/notify.hpp"
#include "core/result.hpp"
#include "desktop/dto/telemetry_records.hpp"
#include "storage/database.hpp"

namespace brindlecrest::desktop::telemetry {

inline constexpr std::string_view kConsentKey = "telemetry_consent";
inline constexpr std::size_t kQueueTrimAbove = 2200;
inline constexpr std::size_t kQueueKeep = 2000;
inline constexpr std::size_t kUploadBatch = 200;

struct TelemetryError {
  enum class Kind : std::uint8_t { Storage, Queue, Upload };
  Kind kind = Kind::Storage;
  std::string text;
  // "telemetry storage error: ", "telemetry queue error: " or "telemetry upload error: " and the text.
  std::string display() const;
};

template <class T>
using Result = core::Result<T, TelemetryError>;

// One POST of a JSON body, blocking; answers the status code and its reason phrase, or the
// client's error.
using HttpPost =
    std::function<app::http::HttpResult<app::http::Response>(const std::string& url, const std::string& body)>;
// Over the application's HTTP client (its own when none is given), an overall limit per request.
HttpPost http_post(std::chrono::milliseconds limit, std::shared_ptr<app::http::HttpClient> client = nullptr);

class Telemetry {
 public:
  // Reads the stored consent (the default when missing or unreadable); never fails.
  static std::shared_ptr<Telemetry> create(storage::Database db, const std::filesystem::path& data_root);

  dto::TelemetryConsent consent() const;
  // Stores the choices (a new installation id when one is first switched on, none when both
  // are off) and drops queued events the new choices no longer allow.
  Result<dto::TelemetryConsent> set_consent(bool crash_reports, bool usage_analytics);
  // Empties the queue and replaces the installation id (or clears it when nothing is on).
  Result<dto::TelemetryConsent> delete_data();
  // The newest `limit` events, newest first, and how many are queued (at most 2,000).
  Result<dto::TelemetryQueueDto> pending(std::size_t limit);
  // Queues the event when its kind is switched on; failures are logged, never reported.
  void record(const dto::TelemetryEvent& event);

  // One upload cycle: the oldest 200 entries, those the consent allows posted to `endpoint`;
  // on a 2xx answer all the taken entries leave the queue, otherwise it stays as it was.
  // Answers the number of events sent.
  Result<std::size_t> upload_once(const std::string& endpoint, const HttpPost& post);

  const std::filesystem::path& queue_path() const { return queue_path_; }
  const std::string& session_id() const { return session_id_; }

 private:
  Telemetry(storage::Database db, std::filesystem::path queue_path, dto::TelemetryConsent consent);

  Result<void> save_consent(const dto::TelemetryConsent& consent) const;
  // Both with queue_mu_ held.
  Result<std::vector<dto::TelemetryEnvelope>> read_queue() const;
  Result<void> rewrite_queue(const std::vector<dto::TelemetryEnvelope>& entries) const;
  Result<void> append_line(const std::string& line) const;
  Result<void> remove_sent(std::size_t count);

  storage::Database db_;
  std::filesystem::path queue_path_;
  std::string session_id_;
  mutable std::shared_mutex consent_mu_;
  dto::TelemetryConsent consent_;
  std::mutex queue_mu_;
  std::optional<std::size_t> queued_count_;  // under queue_mu_; unknown until first counted
};

// Whether `consent` allows sending the entry: its kind is on and it was queued under the
// current installation id.
bool allowed_by(const dto::TelemetryConsent& consent, const dto::TelemetryEnvelope& entry);

struct UploaderOptions {
  std::string endpoint;  // empty: nothing is ever sent
  std::chrono::milliseconds period{std::chrono::minutes(5)};
  HttpPost post;
};

// The endpoint of this build: BRINDLECREST_TELEMETRY_URL when set, else the built-in address.
std::string configured_endpoint();

// Uploads every period until `stopping` is cancelled; nothing is sent at shutdown, the queue
// stays for a later run.
boost::asio::awaitable<void> upload_loop(std::shared_ptr<Telemetry> telemetry, UploaderOptions options,
                                         core::async::CancellationToken stopping);

}  // namespace brindlecrest::desktop::telemetry
