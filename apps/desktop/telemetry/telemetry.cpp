/*
 * Keeps a local queue of telemetry events, one JSON envelope per line, and uploads it in batches
 * as far as the stored consent allows. An event passes the consent check in record, is appended to
 * the queue file, and is checked again by allowed_by before upload_once posts it. The consent is
 * guarded by consent_mu_, the file and its cached line count by queue_mu_; no method holds both
 * locks at once. Changes to the consent reach the settings before memory, and the queue is cleaned
 * last. upload_loop drives the uploads from a coroutine and hands each blocking cycle to the
 * runtime's blocking threads.
 */
#include "desktop/telemetry/telemetry.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/atomic_file.hpp"
#include "storage/settings_repo.hpp"
#include "platform/owner_only.hpp"

#ifndef BC_TELEMETRY_ENDPOINT
// A build that defines no address gets the empty string, with which upload_once posts nothing and
// leaves sendable events in the queue.
#define BC_TELEMETRY_ENDPOINT ""
#endif

namespace brindlecrest::desktop::telemetry {

namespace fs = std::filesystem;
using dto::TelemetryConsent;
using dto::TelemetryEnvelope;

namespace {

constexpr std::string_view kTelemetryLog = "brindlecrest_desktop::telemetry";
// Read through data() by std::getenv, which needs a terminated string; the view must therefore
// stay over a whole literal.
constexpr std::string_view kEndpointEnv = "BRINDLECREST_TELEMETRY_URL";

TelemetryError queue_error(const std::string& what, const std::error_code& ec) {
  return {TelemetryError::Kind::Queue, what + ": " + ec.message()};
}
TelemetryError queue_error(const std::string& what) { return {TelemetryError::Kind::Queue, what}; }

// Two switches cover every event: crash reports have their own, and whatever is not a crash report
// falls under usage analytics.
bool kind_allowed(const TelemetryConsent& consent, const dto::TelemetryEvent& event) {
  return event.is_crash_report() ? consent.crash_reports : consent.usage_analytics;
}

// Chosen at compile time; a platform that is neither Windows nor Apple is reported as Linux.
constexpr dto::OsFamily os_family() {
#if defined(_WIN32)
  return dto::OsFamily::Windows;
#elif defined(__APPLE__)
  return dto::OsFamily::Macos;
#else
  return dto::OsFamily::Linux;
#endif
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


}  // namespace

std::string TelemetryError::display() const {
  switch (kind) {
    case Kind::Storage: return "telemetry storage error: " + text;
    case Kind::Queue: return "telemetry queue error: " + text;
    case Kind::Upload: return "telemetry upload error: " + text;
  }
  // Reached only when kind holds a value outside the enumeration; the bare text is still better
  // than nothing.
  return text;
}

// The check for an empty id matters: without it, an entry with no installation id would match a
// consent that has none. An entry queued under an earlier id is refused even when its kind is
// switched on again.
bool allowed_by(const TelemetryConsent& consent, const TelemetryEnvelope& entry) {
  return kind_allowed(consent, entry.event) && !consent.install_id.empty() && entry.install_id == consent.install_id;
}

// A missing, unreadable or unparsable setting leaves the default consent in place, so start-up
// does not depend on it. The repository is used before db is moved into the object, and plain new
// is needed because std::make_shared cannot reach the private constructor.
std::shared_ptr<Telemetry> Telemetry::create(storage::Database db, const fs::path& data_root) {
  TelemetryConsent consent;
  if (auto stored = storage::SettingsRepository(db).get_app_setting(kConsentKey); stored && *stored) {
    if (auto parsed = TelemetryConsent::from_json_text(**stored)) consent = std::move(parsed).value();
  }
  return std::shared_ptr<Telemetry>(
      new Telemetry(std::move(db), data_root / "telemetry" / "queue.jsonl", std::move(consent)));
}

// The session id is drawn once here, so all events recorded through this object share it, and the
// next object gets another.
Telemetry::Telemetry(storage::Database db, fs::path queue_path, TelemetryConsent consent)
    : db_(std::move(db)),
      queue_path_(std::move(queue_path)),
      session_id_(core::random_uuid_v4()),
      consent_(std::move(consent)) {}

// Returns a copy, so callers work on one consistent set of choices without keeping the lock while
// they touch the database, the file or the network.
TelemetryConsent Telemetry::consent() const {
  std::shared_lock lock(consent_mu_);
  return consent_;
}

Result<void> Telemetry::save_consent(const TelemetryConsent& consent) const {
  auto saved = storage::SettingsRepository(db_).put_app_setting(kConsentKey, consent.serialize());
  if (!saved) return core::Err(TelemetryError{TelemetryError::Kind::Storage, saved.error().display()});
  return core::Ok;
}

// Saves first, then switches the copy in memory, then prunes the queue. If saving fails, nothing
// has changed; if the queue step fails, the error is returned although the new choices are already
// stored and in force. Entries left behind in that case are still filtered by allowed_by at
// upload.
Result<TelemetryConsent> Telemetry::set_consent(bool crash_reports, bool usage_analytics) {
  TelemetryConsent next = consent();
  next.decided = true;
  next.crash_reports = crash_reports;
  next.usage_analytics = usage_analytics;
  // Turning both off drops the installation id, so a later switch-on draws a fresh one. Changing
  // only one switch while the other stays on keeps the id.
  if (!crash_reports && !usage_analytics) {
    next.install_id.clear();
  } else if (next.install_id.empty()) {
    next.install_id = core::random_uuid_v4();
  }
  if (auto saved = save_consent(next); !saved) return core::Err(saved.error());
  {
    std::unique_lock lock(consent_mu_);
    consent_ = next;
  }
  std::lock_guard lock(queue_mu_);
  auto entries = read_queue();
  if (!entries) return core::Err(entries.error());
  // With the id cleared, allowed_by refuses every entry, so switching both kinds off empties the
  // queue and rewrite_queue removes the file.
  std::erase_if(*entries, [&](const TelemetryEnvelope& e) { return !allowed_by(next, e); });
  if (auto written = rewrite_queue(*entries); !written) return core::Err(written.error());
  queued_count_ = entries->size();
  return next;
}

// The new id is put in force before the file is removed: an envelope made under the old id and
// appended after the removal no longer matches and is not sent. The choices themselves stay as
// they were.
Result<TelemetryConsent> Telemetry::delete_data() {
  TelemetryConsent next = consent();
  next.install_id = next.crash_reports || next.usage_analytics ? core::random_uuid_v4() : std::string();
  if (auto saved = save_consent(next); !saved) return core::Err(saved.error());
  {
    std::unique_lock lock(consent_mu_);
    consent_ = next;
  }
  std::lock_guard lock(queue_mu_);
  std::error_code ec;
  // A file that is already missing counts as success; only a removal that reports an error code
  // fails the call.
  if (fs::exists(queue_path_, ec) && !fs::remove(queue_path_, ec) && ec) {
    return core::Err(queue_error("cannot remove " + queue_path_.string(), ec));
  }
  queued_count_ = 0;
  return next;
}

Result<dto::TelemetryQueueDto> Telemetry::pending(std::size_t limit) {
  std::lock_guard lock(queue_mu_);
  auto entries = read_queue();
  if (!entries) return core::Err(entries.error());
  queued_count_ = entries->size();
  // The file may hold more than kQueueKeep entries between trims, and the surplus oldest ones are
  // hidden here. With 2,100 entries first is 100 and total is 2,000; a limit of 50 then answers
  // indexes 2099 down to 2050.
  const std::size_t first = entries->size() > kQueueKeep ? entries->size() - kQueueKeep : 0;
  dto::TelemetryQueueDto dto;
  dto.total = static_cast<std::uint32_t>(entries->size() - first);
  for (std::size_t i = entries->size(); i > first && dto.events.size() < limit; --i) {
    dto.events.push_back(std::move((*entries)[i - 1]));
  }
  return dto;
}

// The envelope is built before queue_mu_ is taken, which keeps the lock to the file work. An event
// that is not allowed returns early and never touches the file.
void Telemetry::record(const dto::TelemetryEvent& event) {
  const TelemetryConsent now = consent();
  if (!kind_allowed(now, event) || now.install_id.empty()) return;
  TelemetryEnvelope envelope{core::random_uuid_v4(),
                             now.install_id,
                             session_id_,
                             std::string(core::kVersion),
                             os_family(),
                             dto::telemetry_minute(unix_now()),
                             event};
  const std::string line = envelope.serialize();

  auto queued = [&]() -> Result<void> {
    std::lock_guard lock(queue_mu_);
    // The lines are counted once, on the first event; afterwards the cached number spares a full
    // read for each append.
    if (!queued_count_) {
      auto entries = read_queue();
      if (!entries) return core::Err(entries.error());
      queued_count_ = entries->size();
    }
    if (auto appended = append_line(line); !appended) return appended;
    const std::size_t count = *queued_count_ + 1;
    // Trimming starts well above the number kept, so the file is not rewritten for each event. At
    // 2,201 entries the oldest 201 go and 2,000 stay; the next trim comes 201 events later.
    if (count <= kQueueTrimAbove) {
      queued_count_ = count;
      return core::Ok;
    }
    auto entries = read_queue();
    if (!entries) return core::Err(entries.error());
    if (entries->size() > kQueueKeep) entries->erase(entries->begin(), entries->end() - kQueueKeep);
    if (auto written = rewrite_queue(*entries); !written) return written;
    // Taken from the entries actually read, which corrects the count if garbled lines had been
    // skipped.
    queued_count_ = entries->size();
    return core::Ok;
  }();
  if (!queued) {
    const std::string error = queued.error().display();
    core::log::debug(kTelemetryLog, "Could not queue a telemetry event", {{"error", error}});
  }
}

// A missing file is an empty queue, not an error. Skipped lines are absent from the result, so the
// next rewrite drops them from the file for good.
Result<std::vector<TelemetryEnvelope>> Telemetry::read_queue() const {
  std::vector<TelemetryEnvelope> entries;
  std::error_code ec;
  if (!fs::exists(queue_path_, ec)) {
    if (ec) return core::Err(queue_error("cannot inspect " + queue_path_.string(), ec));
    return entries;
  }
  std::ifstream in(queue_path_, std::ios::binary);
  if (!in) return core::Err(queue_error("cannot open " + queue_path_.string()));
  std::string line;
  // A read error ends the reading with what was read; garbled lines are skipped.
  while (std::getline(in, line)) {
    if (core::is_blank(line)) continue;
    if (auto entry = TelemetryEnvelope::from_json_text(line)) entries.push_back(std::move(entry).value());
  }
  return entries;
}

// An empty list removes the file instead of leaving an empty one, and a file that was never there
// is fine. Otherwise the whole text is built first and handed to the atomic writer in one piece.
Result<void> Telemetry::rewrite_queue(const std::vector<TelemetryEnvelope>& entries) const {
  std::error_code ec;
  if (entries.empty()) {
    if (!fs::remove(queue_path_, ec) && ec) return core::Err(queue_error("cannot remove " + queue_path_.string(), ec));
    return core::Ok;
  }
  if (auto made = platform::create_owner_only_dirs(queue_path_.parent_path()); !made)
    return core::Err(queue_error("cannot create " + queue_path_.parent_path().string(), made.error().io));
  std::string text;
  for (const auto& e : entries) text += e.serialize() + "\n";
  if (auto written = platform::write_file_atomic(queue_path_, text); !written)
    return core::Err(queue_error("cannot write " + queue_path_.string() + ": " + written.error().display()));
  return core::Ok;
}

// The line and its newline go out in a single append call, as read_queue relies on one envelope
// per line. The caller holds queue_mu_.
Result<void> Telemetry::append_line(const std::string& line) const {
  if (auto made = platform::create_owner_only_dirs(queue_path_.parent_path()); !made)
    return core::Err(queue_error("cannot create " + queue_path_.parent_path().string(), made.error().io));
  if (auto appended = platform::append_owner_only(queue_path_, line + '\n'); !appended)
    return core::Err(queue_error("cannot append to " + queue_path_.string(), appended.error().io));
  return core::Ok;
}

Result<void> Telemetry::remove_sent(std::size_t count) {
  std::lock_guard lock(queue_mu_);
  auto entries = read_queue();
  if (!entries) return core::Err(entries.error());
  entries->erase(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(std::min(count, entries->size())));
  if (auto written = rewrite_queue(*entries); !written) return written;
  queued_count_ = entries->size();
  return core::Ok;
}

// Works in three steps: copy the oldest batch under the lock, post it without the lock so that
// record is not held up by the network, then lock again and remove what was taken. An error before
// the removal leaves the entries for a later cycle.
Result<std::size_t> Telemetry::upload_once(const std::string& endpoint, const HttpPost& post) {
  const TelemetryConsent now = consent();
  std::vector<TelemetryEnvelope> taken;
  {
    std::lock_guard lock(queue_mu_);
    auto entries = read_queue();
    if (!entries) return core::Err(entries.error());
    if (entries->size() > kUploadBatch) entries->resize(kUploadBatch);
    taken = std::move(entries).value();
  }
  if (taken.empty()) return std::size_t{0};

  // Each envelope exactly as its queue line.
  std::string body = "{\"events\":[";
  std::size_t sent = 0;
  for (const auto& e : taken) {
    // Entries the consent no longer allows stay out of the body but remain in taken, so they leave
    // the queue with the batch. If none is allowed, nothing is posted and the removal still
    // happens.
    if (!allowed_by(now, e)) continue;
    if (sent++ > 0) body += ',';
    body += e.serialize();
  }
  body += "]}";
  // Nothing is ever sent without consent, and to no address this build was not given.
  if (sent > 0) {
    if (endpoint.empty()) return std::size_t{0};
    auto answer = post(endpoint, body);
    if (!answer) return core::Err(TelemetryError{TelemetryError::Kind::Upload, answer.error().display()});
    if (answer->status < 200 || answer->status > 299) {
      std::string text = "endpoint answered " + std::to_string(answer->status);
      if (!answer->reason.empty()) text += " " + answer->reason;
      return core::Err(TelemetryError{TelemetryError::Kind::Upload, std::move(text)});
    }
  }
  // Entries are removed by their ids, not by position: a trim or consent change between the
  // read and this removal must not make it drop events it never sent.
  std::lock_guard lock(queue_mu_);
  auto entries = read_queue();
  if (!entries) return core::Err(entries.error());
  std::vector<std::string> ids;
  for (const auto& e : taken) ids.push_back(e.event_id.value_or(std::string()));
  // Sorted for the binary search below. Entries without an id appear as empty strings and are
  // counted apart, since an empty id identifies nothing.
  std::sort(ids.begin(), ids.end());
  std::size_t unnamed = static_cast<std::size_t>(std::count(ids.begin(), ids.end(), std::string()));
  std::erase_if(*entries, [&](const TelemetryEnvelope& e) {
    const std::string id = e.event_id.value_or(std::string());
    if (id.empty()) {
      // Entries without an id can only be told apart by order: the oldest ones were taken.
      if (unnamed == 0) return false;
      --unnamed;
      return true;
    }
    return std::binary_search(ids.begin(), ids.end(), id);
  });
  if (auto written = rewrite_queue(*entries); !written) return core::Err(written.error());
  queued_count_ = entries->size();
  if (sent > 0)
    core::log::debug(kTelemetryLog, "Uploaded telemetry events", {{"sent", static_cast<std::uint64_t>(sent)}});
  return sent;
}

std::string configured_endpoint() {
  // A variable that is set but empty counts as unset and falls back to the built-in address.
  if (const char* env = std::getenv(kEndpointEnv.data()); env && *env) return env;
  return BC_TELEMETRY_ENDPOINT;
}

// The client is obtained once, when the function is built, and copies of the function share it. A
// failure to get one is kept and answered as a connection error on each call, so callers need only
// one error path.
HttpPost http_post(std::chrono::milliseconds limit, std::shared_ptr<app::http::HttpClient> client) {
  return [limit, client = app::http::given_or_new(std::move(client))](
             const std::string& url, const std::string& body) -> app::http::HttpResult<app::http::Response> {
    // No client at all: nothing could be sent, like a failed connection.
    if (!client) return core::Err(app::http::HttpError{.kind = app::http::HttpError::Kind::Connect, .message = client.error().message});
    auto answer = app::http::send_and_wait(**client, {.method = app::http::Method::Post,
                                                      .url = url,
                                                      .headers = {{"Content-Type", "application/json"}},
                                                      .body = body,
                                                      .timeout = limit});
    return answer;
  };
}

// The parameters are taken by value because the coroutine outlives the call that started it.
boost::asio::awaitable<void> upload_loop(std::shared_ptr<Telemetry> telemetry, UploaderOptions options,
                                         core::async::CancellationToken stopping) {
  if (!options.post) options.post = http_post(std::chrono::seconds(15));
  for (;;) {
    // The wait comes first, so the first upload happens one full period after the start, and
    // cancelling ends the wait early instead of sitting it out.
    if (co_await core::async::with_timeout(options.period, stopping.cancelled())) co_return;
    if (stopping.is_cancelled()) co_return;
    // The job owns copies of all it needs, including the shared pointer, since it runs on another
    // thread than the coroutine. File access and the blocking post would otherwise stall the event
    // loop.
    auto cycle = [telemetry, endpoint = options.endpoint, post = options.post] {
      return telemetry->upload_once(endpoint, post);
    };
    auto outcome = co_await core::async::run_blocking(std::move(cycle));
    if (!outcome) continue;  // the runtime is going away
    if (!*outcome) {
      const std::string error = outcome->error().display();
      // A failed cycle ends nothing: the loop waits another period and tries again with what the
      // queue then holds.
      core::log::warn(kTelemetryLog, "Telemetry upload failed; will retry", {{"error", error}});
    }
  }
}

}  // namespace brindlecrest::desktop::telemetry
