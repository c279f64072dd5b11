#include "desktop/services/profiles/light_worker.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "app/engine_profile.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::desktop::services {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLightWorkerLog = "brindlecrest::light_worker";
constexpr auto kProcessStopLimit = std::chrono::milliseconds(2000);

LightWorkerError engine_error(std::string profile_id, engine::EngineError e) {
  return {LightWorkerError::Kind::Engine, 0, std::move(e), std::move(profile_id)};
}

}  // namespace

LightWorkers::LightWorkers(grid::LimitsSource limits, std::shared_ptr<engine::CookieStore> cookies,
                           std::shared_ptr<ProfileRuntime> sessions, engine::EngineOptions options)
    : limits_(std::move(limits)),
      cookies_(std::move(cookies)),
      sessions_(std::move(sessions)),
      options_(std::move(options)) {}

LightWorkers::~LightWorkers() {
  std::shared_ptr<engine::BrowserEngine> engine;
  {
    std::lock_guard lock(mu_);
    for (const auto& id : sessions_->light_place_ids())
      if (auto token = sessions_->light_place(id)) token->cancel();
    engine = std::move(engine_);
  }
  if (engine) engine->stop(std::chrono::milliseconds(500));
}

std::shared_ptr<engine::BrowserEngine> LightWorkers::engine_for(const asio::any_io_executor& ex) {
  std::lock_guard lock(mu_);
  // Built at the first start, on the runtime that serves the requests.
  if (!engine_) engine_ = std::make_shared<engine::BrowserEngine>(options_, cookies_, ex);
  return engine_;
}

asio::awaitable<LightResult<void>> LightWorkers::admit(std::string profile_id) {
  auto source = limits_;
  auto read = [source] { return source ? source().max_active_light_workers : grid::AdmissionLimits{}.max_active_light_workers; };
  auto limit = co_await core::async::run_blocking(std::move(read));
  const std::uint64_t max = limit ? *limit : grid::AdmissionLimits{}.max_active_light_workers;
  std::lock_guard lock(mu_);
  if (sessions_->light_place(profile_id)) co_return core::Ok;
  if (sessions_->light_place_count() >= max)
    co_return core::Err(LightWorkerError{LightWorkerError::Kind::LimitReached, max, {}, profile_id});
  sessions_->set_light_place(profile_id, core::async::CancellationToken{});
  co_return core::Ok;
}

asio::awaitable<LightResult<std::uint32_t>> LightWorkers::open(std::string profile_id) {
  auto engine = engine_for(co_await asio::this_coro::executor);
  if (!holds(profile_id)) co_return core::Err(LightWorkerError{LightWorkerError::Kind::NotRunning, 0, {}, profile_id});
  auto process_mu = process_mu_;
  auto* self = this;
  // Spawning waits on the new process's start: blocking work. A close that came meanwhile
  // may have been the last one, so the place is checked again under the process lock.
  auto start = [self, engine, process_mu, profile_id]() -> core::Result<pid_t, engine::EngineError> {
    std::lock_guard lock(*process_mu);
    if (!self->holds(profile_id)) return core::Err(engine::EngineError::cancelled());
    return engine->start_process();
  };
  auto started = co_await core::async::run_blocking(std::move(start));
  if (!started) co_return core::Err(engine_error(profile_id, engine::EngineError::process("the engine start task died")));
  if (!*started && started->error().kind() == engine::EngineError::Kind::Cancelled)
    co_return core::Err(LightWorkerError{LightWorkerError::Kind::NotRunning, 0, {}, profile_id});
  if (!*started) co_return core::Err(engine_error(profile_id, std::move(*started).error()));
  co_return static_cast<std::uint32_t>(**started);
}

void LightWorkers::keep_identity(const std::string& profile_id, proto::FingerprintConfig identity) {
  std::lock_guard lock(mu_);
  if (sessions_->light_place(profile_id)) identities_.insert_or_assign(profile_id, std::move(identity));
}

asio::awaitable<LightResult<engine::FetchResponse>> LightWorkers::fetch(const storage::ProfileRecord& record,
                                                                        engine::FetchRequest request) {
  std::optional<core::async::CancellationToken> token;
  std::shared_ptr<engine::BrowserEngine> engine;
  std::optional<proto::FingerprintConfig> identity;
  {
    std::lock_guard lock(mu_);
    token = sessions_->light_place(record.id);
    engine = engine_;
    if (auto it = identities_.find(record.id); it != identities_.end()) identity = it->second;
  }
  if (!token || !engine)
    co_return core::Err(LightWorkerError{LightWorkerError::Kind::NotRunning, 0, {}, record.id});
  engine::EngineProfile profile;
  if (identity) {
    storage::ProfileRecord kept = record;
    kept.fingerprint = std::move(identity);
    profile = app::engine_profile_for(kept);
  } else {
    profile = app::engine_profile_for(record);
  }
  auto fetched = co_await engine->fetch(profile, std::move(request), *token);
  if (!fetched) co_return core::Err(engine_error(record.id, std::move(fetched).error()));
  co_return std::move(fetched).value();
}

asio::awaitable<bool> LightWorkers::close(std::string profile_id) {
  std::shared_ptr<engine::BrowserEngine> engine;
  {
    std::lock_guard lock(mu_);
    auto place = sessions_->take_light_place(profile_id);
    if (!place) co_return false;
    place->cancel();
    identities_.erase(profile_id);
    engine = engine_;
  }
  if (!engine) co_return true;
  // Responses have stored what they changed already; this catches a save that failed then.
  auto cookies = engine->cookies_of(profile_id);
  engine->forget_profile(profile_id);
  if (!cookies.empty() && cookies_) {
    auto store = cookies_;
    auto save = [store, profile_id, cookies = std::move(cookies)] { return store->upsert_profile_cookies(profile_id, cookies); };
    auto saved = co_await core::async::run_blocking(std::move(save));
    if (!saved || !*saved) {
      core::log::warn(kLightWorkerLog, "Could not save the cookies of the light worker",
                      {{"profile_id", profile_id}, {"error", saved ? saved->error() : std::string("task died")}});
    }
  }
  auto process_mu = process_mu_;
  auto* self = this;
  auto stop_if_last = [self, engine, process_mu] {
    std::lock_guard lock(*process_mu);
    if (self->count() == 0) engine->stop(kProcessStopLimit);
  };
  (void)co_await core::async::run_blocking(std::move(stop_if_last));
  co_return true;
}

asio::awaitable<std::vector<std::string>> LightWorkers::close_all() {
  std::vector<std::string> ids = sessions_->light_place_ids();
  std::vector<std::string> closed;
  for (auto& id : ids)
    if (co_await close(id)) closed.push_back(std::move(id));
  co_return closed;
}

bool LightWorkers::holds(const std::string& profile_id) const { return sessions_->light_place(profile_id).has_value(); }

std::size_t LightWorkers::count() const { return sessions_->light_place_count(); }

std::optional<std::uint32_t> LightWorkers::engine_pid() const {
  std::shared_ptr<engine::BrowserEngine> engine;
  {
    std::lock_guard lock(mu_);
    engine = engine_;
  }
  if (!engine) return std::nullopt;
  const pid_t pid = engine->tls_process_pid();
  if (pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace brindlecrest::desktop::services
