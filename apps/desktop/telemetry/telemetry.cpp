#include "desktop/telemetry/telemetry.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "storage/settings_repo.hpp"

#ifndef BC_TELEMETRY_ENDPOINT
#define BC_TELEMETRY_ENDPOINT ""
#endif

namespace brindlecrest::desktop::telemetry {

namespace fs = std::filesystem;
using dto::TelemetryConsent;
using dto::TelemetryEnvelope;

namespace {

constexpr std::string_view kTarget = "brindlecrest_desktop::telemetry";
constexpr std::string_view kEndpointEnv = "BRINDLECREST_TELEMETRY_URL";

TelemetryError queue_error(const std::string& what, const std::error_code& ec) {
  return {TelemetryError::Kind::Queue, what + ": " + ec.message()};
}
TelemetryError queue_error(const std::string& what) { return {TelemetryError::Kind::Queue, what}; }

bool kind_allowed(const TelemetryConsent& consent, const dto::TelemetryEvent& event) {
  return event.is_crash_report() ? consent.crash_reports : consent.usage_analytics;
}

std::string os_family() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path tmp_path_of(const fs::path& queue) {
  fs::path tmp = queue;
  tmp.replace_extension("jsonl.tmp");
  return tmp;
}

}  // namespace

std::string TelemetryError::display() const {
  switch (kind) {
    case Kind::Storage: return "telemetry storage error: " + text;
    case Kind::Queue: return "telemetry queue error: " + text;
    case Kind::Upload: return "telemetry upload error: " + text;
  }
  return text;
}

bool allowed_by(const TelemetryConsent& consent, const TelemetryEnvelope& entry) {
  return kind_allowed(consent, entry.event) && !consent.install_id.empty() && entry.install_id == consent.install_id;
}

std::shared_ptr<Telemetry> Telemetry::create(storage::Database db, const fs::path& data_root) {
  TelemetryConsent consent;
  if (auto stored = storage::SettingsRepository(db).get_app_setting(kConsentKey); stored && *stored) {
    if (auto parsed = TelemetryConsent::from_json_text(**stored)) consent = std::move(parsed).value();
  }
  return std::shared_ptr<Telemetry>(
      new Telemetry(std::move(db), data_root / "telemetry" / "queue.jsonl", std::move(consent)));
}

Telemetry::Telemetry(storage::Database db, fs::path queue_path, TelemetryConsent consent)
    : db_(std::move(db)),
      queue_path_(std::move(queue_path)),
      session_id_(core::random_uuid_v4()),
      consent_(std::move(consent)) {}

TelemetryConsent Telemetry::consent() const {
  std::shared_lock lock(consent_mu_);
  return consent_;
}

Result<void> Telemetry::save_consent(const TelemetryConsent& consent) const {
  auto saved = storage::SettingsRepository(db_).put_app_setting(kConsentKey, consent.serialize());
  if (!saved) return core::Err(TelemetryError{TelemetryError::Kind::Storage, saved.error().display()});
  return core::Ok;
}

Result<TelemetryConsent> Telemetry::set_consent(bool crash_reports, bool usage_analytics) {
  TelemetryConsent next = consent();
  next.decided = true;
  next.crash_reports = crash_reports;
  next.usage_analytics = usage_analytics;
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
  std::erase_if(*entries, [&](const TelemetryEnvelope& e) { return !allowed_by(next, e); });
  if (auto written = rewrite_queue(*entries); !written) return core::Err(written.error());
  queued_count_ = entries->size();
  return next;
}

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
  const std::size_t first = entries->size() > kQueueKeep ? entries->size() - kQueueKeep : 0;
  dto::TelemetryQueueDto dto;
  dto.total = static_cast<std::uint32_t>(entries->size() - first);
  for (std::size_t i = entries->size(); i > first && dto.events.size() < limit; --i) {
    dto.events.push_back(std::move((*entries)[i - 1]));
  }
  return dto;
}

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
    if (!queued_count_) {
      auto entries = read_queue();
      if (!entries) return core::Err(entries.error());
      queued_count_ = entries->size();
    }
    if (auto appended = append_line(line); !appended) return appended;
    const std::size_t count = *queued_count_ + 1;
    if (count <= kQueueTrimAbove) {
      queued_count_ = count;
      return core::Ok;
    }
    auto entries = read_queue();
    if (!entries) return core::Err(entries.error());
    if (entries->size() > kQueueKeep) entries->erase(entries->begin(), entries->end() - kQueueKeep);
    if (auto written = rewrite_queue(*entries); !written) return written;
    queued_count_ = entries->size();
    return core::Ok;
  }();
  if (!queued) {
    const std::string error = queued.error().display();
    core::log::debug(kTarget, "Could not queue a telemetry event", {{"error", error}});
  }
}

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

Result<void> Telemetry::rewrite_queue(const std::vector<TelemetryEnvelope>& entries) const {
  std::error_code ec;
  if (entries.empty()) {
    if (!fs::remove(queue_path_, ec) && ec) return core::Err(queue_error("cannot remove " + queue_path_.string(), ec));
    return core::Ok;
  }
  fs::create_directories(queue_path_.parent_path(), ec);
  if (ec) return core::Err(queue_error("cannot create " + queue_path_.parent_path().string(), ec));
  const fs::path tmp = tmp_path_of(queue_path_);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f)
    return core::Err(queue_error("cannot create " + tmp.string(), std::error_code(errno, std::generic_category())));
  bool ok = true;
  for (const auto& e : entries) {
    const std::string line = e.serialize() + "\n";
    ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return core::Err(queue_error("cannot write " + tmp.string()));
  fs::rename(tmp, queue_path_, ec);
  if (ec) return core::Err(queue_error("cannot replace " + queue_path_.string(), ec));
  return core::Ok;
}

Result<void> Telemetry::append_line(const std::string& line) const {
  std::error_code ec;
  fs::create_directories(queue_path_.parent_path(), ec);
  if (ec) return core::Err(queue_error("cannot create " + queue_path_.parent_path().string(), ec));
  std::ofstream out(queue_path_, std::ios::binary | std::ios::app);
  out << line << '\n';
  out.close();
  if (!out) return core::Err(queue_error("cannot append to " + queue_path_.string()));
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
    if (!allowed_by(now, e)) continue;
    if (sent++ > 0) body += ',';
    body += e.serialize();
  }
  body += "]}";
  // Nothing is ever sent without consent, and to no address this build was not given.
  if (sent > 0) {
    if (endpoint.empty()) return std::size_t{0};
    auto answer = post(endpoint, body);
    if (!answer) return core::Err(TelemetryError{TelemetryError::Kind::Upload, answer.error()});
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
  if (sent > 0) core::log::debug(kTarget, "Uploaded telemetry events", {{"sent", static_cast<std::uint64_t>(sent)}});
  return sent;
}

std::string configured_endpoint() {
  if (const char* env = std::getenv(kEndpointEnv.data()); env && *env) return env;
  return BC_TELEMETRY_ENDPOINT;
}

namespace {

std::size_t ignore_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

std::size_t status_line(char* data, std::size_t size, std::size_t n, void* user) {
  auto* reason = static_cast<std::string*>(user);
  std::string_view line(data, size * n);
  // Each response (a redirect or 100 Continue included) begins with its status line.
  if (line.starts_with("HTTP/")) {
    const auto code_at = line.find(' ');
    const auto reason_at = code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
    *reason = reason_at == std::string_view::npos ? std::string()
                                                  : std::string(core::trim_white_space(line.substr(reason_at + 1)));
  }
  return size * n;
}

}  // namespace

HttpPost curl_post(std::chrono::milliseconds limit) {
  return [limit](const std::string& url, const std::string& body) -> core::Result<HttpAnswer, std::string> {
    CURL* curl = curl_easy_init();
    if (!curl) return core::Err(std::string("cannot create an HTTP client"));
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    std::string reason;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, status_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reason);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return core::Err(std::string(curl_easy_strerror(rc)));
    return HttpAnswer{status, std::move(reason)};
  };
}

boost::asio::awaitable<void> upload_loop(std::shared_ptr<Telemetry> telemetry, UploaderOptions options,
                                         const std::atomic<bool>& shutting_down, core::async::Notify& shutdown) {
  if (!options.post) options.post = curl_post(std::chrono::seconds(15));
  for (;;) {
    if (co_await core::async::with_timeout(options.period, shutdown.notified())) co_return;
    if (shutting_down.load()) co_return;
    auto cycle = [telemetry, endpoint = options.endpoint, post = options.post] {
      return telemetry->upload_once(endpoint, post);
    };
    auto outcome = co_await core::async::run_blocking(std::move(cycle));
    if (!outcome) continue;  // the runtime is going away
    if (!*outcome) {
      const std::string error = outcome->error().display();
      core::log::warn(kTarget, "Telemetry upload failed; will retry", {{"error", error}});
    }
  }
}

}  // namespace brindlecrest::desktop::telemetry
