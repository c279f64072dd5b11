#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "engine/challenge.hpp"
#include "engine/client_hints.hpp"
#include "engine/cookie_jar.hpp"
#include "engine/engine_error.hpp"
#include "engine/request.hpp"

namespace brindlecrest::engine {

using FetchResult = core::Result<FetchResponse, EngineError>;

// The browser-like HTTP client. A fetch fails only when no response came; any status is a
// response. A cancelled token ends the request with a Cancelled error.
class HttpEngine {
 public:
  virtual ~HttpEngine() = default;
  virtual boost::asio::awaitable<FetchResult> fetch(const EngineProfile& profile, FetchRequest request,
                                                    core::async::CancellationToken token = {}) = 0;
  // Every request on behalf of one profile, `options.concurrency` at a time; one result per
  // request, in request order. One failing does not stop the others.
  virtual boost::asio::awaitable<std::vector<FetchResult>> fetch_batch(const EngineProfile& profile,
                                                                       std::vector<FetchRequest> requests,
                                                                       BatchOptions options = {},
                                                                       core::async::CancellationToken token = {}) = 0;
};

struct EngineOptions {
  std::filesystem::path tls_process;  // empty: found by find_tls_process
  std::string ca_file;                // trust anchors (PEM); empty: $SSL_CERT_FILE, else the system's
  std::uint32_t max_connections_per_host = 6;
  std::uint32_t max_streams_per_connection = 0;  // 0: what the server allows
  std::uint32_t idle_timeout_ms = 90'000;
  unsigned max_redirects = 10;
};

// The HttpEngine over the TLS process, with a cookie jar per profile loaded from `cookies` at
// the profile's first request and written back whenever a response changes it, and the client
// hints each origin of a profile asked for, kept as long as the engine. A request's head is at
// most kMaxRequestHeadBytes: the cookies that do not fit are left out, and a request whose own
// headers do not fit fails. The process is started at the first request and again after it dies.
class BrowserEngine final : public HttpEngine {
 public:
  static constexpr std::size_t kMaxRequestHeadBytes = 256 * 1024;

  BrowserEngine(EngineOptions options, std::shared_ptr<CookieStore> cookies, boost::asio::any_io_executor executor);
  ~BrowserEngine() override;
  BrowserEngine(const BrowserEngine&) = delete;
  BrowserEngine& operator=(const BrowserEngine&) = delete;

  boost::asio::awaitable<FetchResult> fetch(const EngineProfile& profile, FetchRequest request,
                                            core::async::CancellationToken token = {}) override;
  boost::asio::awaitable<std::vector<FetchResult>> fetch_batch(const EngineProfile& profile,
                                                               std::vector<FetchRequest> requests,
                                                               BatchOptions options = {},
                                                               core::async::CancellationToken token = {}) override;

  // The profile's cookies in memory (after its first request), for tests and for stop.
  std::vector<Cookie> cookies_of(const std::string& profile_id) const;
  // Drops the profile's jar; its next request loads it again from the store. Its client hint
  // preferences stay.
  void forget_profile(const std::string& profile_id);
  // The running TLS process's id, or -1 when none runs.
  pid_t tls_process_pid() const;
  // Starts the TLS process now unless one runs, so that a missing or broken binary shows before
  // the first request; the running process's id.
  core::Result<pid_t, EngineError> start_process();
  // Ends the TLS process within `limit`; later fetches start it again. Harmless twice.
  void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 private:
  core::Result<std::shared_ptr<class TlsProcess>, EngineError> process();
  boost::asio::awaitable<core::Result<std::shared_ptr<CookieJar>, EngineError>> jar_for(const std::string& profile_id);
  std::shared_ptr<ClientHintPrefs> hints_for(const std::string& profile_id);
  // Writes what a jar changed to the store; a failure is logged, the jar keeps its cookies.
  boost::asio::awaitable<void> store_changes(const std::string& profile_id, CookieJar::Changes changes);

  EngineOptions options_;
  std::shared_ptr<CookieStore> cookies_;
  boost::asio::any_io_executor executor_;
  ChallengeDetector detector_;
  mutable std::mutex mu_;
  std::shared_ptr<class TlsProcess> process_;
  std::map<std::string, std::shared_ptr<CookieJar>> jars_;
  std::map<std::string, std::shared_ptr<ClientHintPrefs>> hint_prefs_;
};

}  // namespace brindlecrest::engine
