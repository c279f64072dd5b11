/*
 * Keeps the consent in the settings store and in memory, and the allowed events as lines of a
 * local file. An event passes the consent check, is wrapped in an envelope and appended; an append
 * that takes the count past the trim mark reads the file back and rewrites its newest part. The
 * consent has a shared lock of its own, and the file with its cached count a second mutex; the two
 * are taken one after the other, not nested. A consent change is stored first, then put in force,
 * then applied to the file.
 */
#include "desktop/services/telemetry.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <utility>
#include <variant>

#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/atomic_file.hpp"
#include "storage/settings_repo.hpp"

namespace brindlecrest::desktop::services {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindlecrest_desktop::telemetry";
constexpr std::string_view kConsentKey = "telemetry_consent";
// The operating-system family of this build.
constexpr std::string_view kOs = "linux";

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TelemetryError queue_error(const std::error_code& ec, const fs::path& path) {
  return {TelemetryError::Kind::Queue, ec.message() + ": " + path.string()};
}

}  // namespace

std::string TelemetryError::display() const {
  return (kind == Kind::Storage ? "telemetry storage error: " : "telemetry queue error: ") + message;
}

bool telemetry_allows(const dto::TelemetryConsent& consent, const dto::TelemetryEvent& event) {
  // Without an installation id neither flag counts: a stored consent with a flag on but no id
  // still queues nothing.
  if (consent.install_id.empty()) return false;
  return event.is_crash_report() ? consent.crash_reports : consent.usage_analytics;
}

Telemetry::Telemetry(storage::Database db, const fs::path& data_root, UnixNow now)
    : db_(std::move(db)),
      queue_path_(data_root / "telemetry" / "queue.jsonl"),
      now_(now ? std::move(now) : UnixNow(system_unix_now)),
      session_id_(core::random_uuid_v4()) {
  // The outer test is for a failed read, the inner one for a key that was not set. The parameter
  // `db` has been moved from by now, so the body has to use `db_`.
  if (auto stored = storage::SettingsRepository(db_).get_app_setting(kConsentKey); stored && *stored) {
    if (auto read = dto::TelemetryConsent::from_json_text(**stored)) consent_ = std::move(read).value();
  }
}

dto::TelemetryConsent Telemetry::consent() const {
  std::shared_lock lock(consent_mu_);
  return consent_;
}

core::Result<void, TelemetryError> Telemetry::store_consent(const dto::TelemetryConsent& consent) const {
  auto stored = storage::SettingsRepository(db_).put_app_setting(kConsentKey, consent.serialize());
  if (!stored) return core::Err(TelemetryError{TelemetryError::Kind::Storage, stored.error().display()});
  return core::Ok;
}

core::Result<dto::TelemetryConsent, TelemetryError> Telemetry::set_consent(bool crash_reports, bool usage_analytics) {
  dto::TelemetryConsent next = consent();
  next.decided = true;
  next.crash_reports = crash_reports;
  next.usage_analytics = usage_analytics;
  // Going from one kind to the other keeps the id, so envelopes already queued can still match it
  // below. Both off and then one on again gives a new id.
  if (!crash_reports && !usage_analytics) next.install_id.clear();
  else if (next.install_id.empty()) next.install_id = core::random_uuid_v4();
  TRY(store_consent(next));
  {
    std::unique_lock lock(consent_mu_);
    consent_ = next;
  }
  std::lock_guard lock(queue_mu_);
  auto entries = TRY(read_queue());
  std::vector<dto::TelemetryEnvelope> kept;
  // An envelope has to match the id as well as the flags, so one queued under an earlier id goes
  // even if its kind is allowed. With both kinds off nothing is kept, and the rewrite then removes
  // the file.
  for (auto& e : entries)
    if (e.install_id == next.install_id && telemetry_allows(next, e.event)) kept.push_back(std::move(e));
  TRY(rewrite_queue(kept));
  queued_count_ = kept.size();
  return next;
}

core::Result<dto::TelemetryConsent, TelemetryError> Telemetry::delete_data() {
  dto::TelemetryConsent next = consent();
  next.install_id = next.crash_reports || next.usage_analytics ? core::random_uuid_v4() : std::string();
  TRY(store_consent(next));
  {
    std::unique_lock lock(consent_mu_);
    consent_ = next;
  }
  std::lock_guard lock(queue_mu_);
  std::error_code ec;
  // Removing a file that is not there sets no error, so deleting an empty queue succeeds.
  fs::remove(queue_path_, ec);
  if (ec) return core::Err(queue_error(ec, queue_path_));
  queued_count_ = 0;
  return next;
}

core::Result<dto::TelemetryQueueDto, TelemetryError> Telemetry::pending(std::uint32_t limit) {
  std::lock_guard lock(queue_mu_);
  auto entries = TRY(read_queue());
  queued_count_ = entries.size();
  // Between trims the file can hold more than kKeep entries, and the surplus is left out here:
  // with 2100 entries `first` is 100 and the total is 2000.
  const std::size_t first = entries.size() > kKeep ? entries.size() - kKeep : 0;
  dto::TelemetryQueueDto out;
  out.endpoint_configured = true;
  const std::size_t kept = entries.size() - first;
  out.total = static_cast<std::uint32_t>(std::min<std::size_t>(kept, std::numeric_limits<std::uint32_t>::max()));
  // `i` stands one past the entry taken, so the unsigned index cannot wrap below zero. A limit of
  // 0 gives no events but still the total.
  for (std::size_t i = entries.size(); i > first && out.events.size() < limit; --i) out.events.push_back(entries[i - 1]);
  return out;
}

void Telemetry::record(const dto::TelemetryEvent& event) {
  const dto::TelemetryConsent now_consent = consent();
  if (!telemetry_allows(now_consent, event)) return;
  dto::TelemetryEnvelope envelope;
  envelope.event_id = core::random_uuid_v4();
  envelope.install_id = now_consent.install_id;
  envelope.session_id = session_id_;
  envelope.app_version = std::string(core::kVersion);
  envelope.os = std::string(kOs);
  envelope.at = dto::telemetry_minute(now_());
  envelope.event = event;
  // Held across the whole append, which reads and changes both the file and the cached count.
  std::lock_guard lock(queue_mu_);
  if (auto queued = append(envelope); !queued)
    core::log::debug(kTarget, "Could not queue a telemetry event", {{"error", queued.error().display()}});
}

core::Result<void, TelemetryError> Telemetry::append(const dto::TelemetryEnvelope& envelope) {
  // The file outlasts the process, so if nothing has read it yet the entries from earlier launches
  // are counted first; later appends use the cached count.
  if (!queued_count_) queued_count_ = TRY(read_queue()).size();
  std::error_code ec;
  fs::create_directories(queue_path_.parent_path(), ec);
  if (ec) return core::Err(queue_error(ec, queue_path_.parent_path()));
  {
    std::ofstream out(queue_path_, std::ios::app | std::ios::binary);
    out << envelope.serialize() << '\n';
    out.flush();
    if (!out) return core::Err(TelemetryError{TelemetryError::Kind::Queue, "could not append to " + queue_path_.string()});
  }
  // The stream is closed by now, so a trim below reads the complete file. The count is raised only
  // after the line was written.
  const std::size_t count = *queued_count_ + 1;
  // The gap between the two limits makes rewrites rare: the append that brings 2201 entries cuts
  // the file to 2000, and the next 200 appends only add a line.
  if (count <= kTrimAbove) {
    queued_count_ = count;
    return core::Ok;
  }
  auto entries = TRY(read_queue());
  if (entries.size() > kKeep) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kKeep));
  TRY(rewrite_queue(entries));
  queued_count_ = entries.size();
  return core::Ok;
}

core::Result<std::vector<dto::TelemetryEnvelope>, TelemetryError> Telemetry::read_queue() const {
  std::vector<dto::TelemetryEnvelope> out;
  std::error_code ec;
  // `exists` also answers false on an error, so `ec` tells an absent file, which is an empty
  // queue, from a path that could not be checked.
  if (!fs::exists(queue_path_, ec)) {
    if (ec) return core::Err(queue_error(ec, queue_path_));
    return out;
  }
  std::ifstream in(queue_path_, std::ios::binary);
  if (!in) return core::Err(TelemetryError{TelemetryError::Kind::Queue, "could not open " + queue_path_.string()});
  std::string line;
  while (std::getline(in, line)) {
    if (core::is_blank(line)) continue;
    // A line that does not parse is skipped, so one damaged entry does not cost the others; the
    // next rewrite leaves it out of the file.
    if (auto e = dto::TelemetryEnvelope::from_json_text(line)) out.push_back(std::move(e).value());
  }
  return out;
}

core::Result<void, TelemetryError> Telemetry::rewrite_queue(const std::vector<dto::TelemetryEnvelope>& entries) const {
  std::error_code ec;
  if (entries.empty()) {
    // An empty queue is kept as no file at all, which read_queue answers with no entries.
    fs::remove(queue_path_, ec);
    if (ec) return core::Err(queue_error(ec, queue_path_));
    return core::Ok;
  }
  fs::create_directories(queue_path_.parent_path(), ec);
  if (ec) return core::Err(queue_error(ec, queue_path_.parent_path()));
  std::string text;
  for (const auto& e : entries) {
    text += e.serialize();
    text += '\n';
  }
  auto staged = platform::StagedFile::create(queue_path_, {.fixed = "queue.jsonl.tmp"});
  if (!staged) return core::Err(TelemetryError{TelemetryError::Kind::Queue, staged.error().display()});
  auto written = staged->write(text);
  // Each step runs only if the one before it succeeded, so a failed write or flush is not
  // committed, and the first error is the one reported.
  if (written) written = staged->flush();
  if (written) written = staged->commit();
  if (!written) return core::Err(TelemetryError{TelemetryError::Kind::Queue, written.error().display()});
  return core::Ok;
}

core::Result<dto::TelemetryQueueDto, dto::AppErrorDto> pending_telemetry(Telemetry& telemetry,
                                                                         std::optional<std::uint32_t> limit) {
  auto queued = telemetry.pending(std::min(limit.value_or(100), kMaxPendingShown));
  if (!queued) return core::Err(dto::AppErrorDto::internal(queued.error().display()));
  return std::move(queued).value();
}

}  // namespace brindlecrest::desktop::services
