#include "browser/sync/session_manager.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "browser/sync/master_capture.hpp"
#include "core/async/runtime.hpp"
#include "core/crypto.hpp"
#include "core/log/log.hpp"

namespace brindlecrest::browser::sync {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kSessionManagerLog = "brindlecrest_browser::synchronizer::session";
constexpr std::string_view kNotActive = "Synchronizer session not active";

}  // namespace

std::shared_ptr<SessionManager> SessionManager::create(std::string master_profile_id, SessionOptions options,
                                                       StateListener listener) {
  return std::shared_ptr<SessionManager>(
      new SessionManager(std::move(master_profile_id), std::move(options), std::move(listener)));
}

SessionManager::SessionManager(std::string master_profile_id, SessionOptions options, StateListener listener)
    : session_id_(core::random_uuid_v4()),
      master_profile_id_(std::move(master_profile_id)),
      options_(std::move(options)),
      listener_(std::move(listener)),
      bus_(core::async::broadcast::channel<EventPtr>(options_.bus_capacity).first),
      captured_(Clock::now()) {}

SessionManager::~SessionManager() { remove_all_slaves(); }

asio::awaitable<core::Result<void, BrowserError>> SessionManager::add_slave(std::string profile_id,
                                                                            cdp::CdpTarget target,
                                                                            proto::InputSyncMode mode) {
  {
    std::lock_guard lock(mu_);
    if (ended_) co_return core::Err(BrowserError::synchronizer(std::string(kNotActive)));
  }
  if (has_slave(profile_id)) co_return core::Ok;
  // Each slave on a worker of its own in turn: its connection and its actor share that thread,
  // and many slaves spread over all of them.
  auto* runtime = core::async::Runtime::current();
  const auto ex = runtime ? runtime->executor() : co_await asio::this_coro::executor;
  auto joined =
      co_await core::async::spawn(ex, SlaveActor::connect(session_id_, profile_id, std::move(target), mode, options_.slave))
          .join();
  if (!joined) co_return core::Err(BrowserError::synchronizer("connecting the slave was interrupted"));
  if (!*joined) co_return core::Err(std::move(*joined).error());
  auto actor = std::move(*joined).value();

  std::unique_lock lock(mu_);
  const bool taken = std::any_of(slaves_.begin(), slaves_.end(), [&](const auto& s) { return s.first == profile_id; });
  if (ended_ || taken) {
    lock.unlock();
    actor->stop({});
    if (taken) co_return core::Ok;
    co_return core::Err(BrowserError::synchronizer(std::string(kNotActive)));
  }
  // Subscribed and shown the master's state under the lock that publishing takes.
  std::weak_ptr<SessionManager> weak = shared_from_this();
  actor->start(bus_.subscribe(), master_, listener_,
               [weak](std::uint32_t tab) {
                 if (auto self = weak.lock()) self->slave_took_focus(tab);
               },
               ex);
  slaves_.emplace_back(profile_id, actor);
  lock.unlock();
  core::log::info(kSessionManagerLog, "Synchronizer slave added",
                  {{"profile_id", profile_id}, {"session_id", session_id_}});
  co_return core::Ok;
}

void SessionManager::remove_slave(std::string_view profile_id) {
  std::shared_ptr<SlaveActor> actor;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(slaves_.begin(), slaves_.end(), [&](const auto& s) { return s.first == profile_id; });
    if (it == slaves_.end()) return;
    actor = std::move(it->second);
    slaves_.erase(it);
  }
  actor->stop("removed from the session");
}

void SessionManager::remove_all_slaves() {
  std::vector<std::pair<std::string, std::shared_ptr<SlaveActor>>> slaves;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    slaves.swap(slaves_);
  }
  for (auto& [id, actor] : slaves) actor->stop("the session stopped");
}

bool SessionManager::has_slave(std::string_view profile_id) const {
  std::lock_guard lock(mu_);
  return std::any_of(slaves_.begin(), slaves_.end(), [&](const auto& s) { return s.first == profile_id; });
}

void SessionManager::publish(InputEvent event) {
  auto shared = std::make_shared<const InputEvent>(std::move(event));
  // Under the lock, so that a slave joining sees each event either in the master's state or on
  // the bus, never in both and never in neither.
  std::lock_guard lock(mu_);
  master_->apply(*shared);
  master_sequence_ = std::max(master_sequence_, shared->sequence);
  captured_.note(Clock::now());
  // No slave listening is no failure: the event is in the master's state for later ones.
  (void)bus_.send(std::move(shared));
}

void SessionManager::return_focus_to(std::weak_ptr<MasterCapture> master) {
  std::lock_guard lock(mu_);
  focus_owner_ = std::move(master);
}

void SessionManager::slave_took_focus(std::uint32_t master_tab) {
  std::shared_ptr<MasterCapture> master;
  {
    std::lock_guard lock(mu_);
    master = focus_owner_.lock();
  }
  if (master) master->keep_focus(master_tab);
}

proto::SynchronizerTelemetrySnapshot SessionManager::telemetry() const {
  proto::SynchronizerTelemetrySnapshot s;
  s.session_id = session_id_;
  s.master_profile_id = master_profile_id_;
  std::vector<std::shared_ptr<SlaveActor>> actors;
  {
    std::lock_guard lock(mu_);
    s.master_sequence = std::to_string(master_sequence_);
    s.events_captured_per_sec = captured_.per_second(Clock::now());
    for (const auto& [id, actor] : slaves_) actors.push_back(actor);
  }
  for (const auto& actor : actors) {
    s.slaves.push_back(actor->telemetry());
    if (s.slaves.back().state != proto::SlaveActorState::Terminated) ++s.active_slaves_count;
  }
  return s;
}

asio::awaitable<void> forward_events(core::async::mpsc::Receiver<InputEvent> events,
                                     std::shared_ptr<SessionManager> session) {
  while (auto event = co_await events.recv()) session->publish(std::move(*event));
}

}  // namespace brindlecrest::browser::sync
