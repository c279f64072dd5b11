#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/run_service.hpp"
#include "app/tests/app_db.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/runtime.hpp"
#include "proto/tests/fixtures.hpp"
#include "storage/profile_repo.hpp"
#include "support/eventually.hpp"

namespace brindlecrest::app::testing {

// A run service over a fresh database file, a runtime to run it on, and the workflows and
// profiles the run tests share.
struct RunsEnv {
  AppDb store;
  core::async::Runtime runtime;
  std::unique_ptr<RunService> service;

  explicit RunsEnv(RunServiceOptions options = {}, std::size_t workers = 2)
      : runtime(core::async::RuntimeOptions{.worker_threads = workers, .blocking_threads = 4, .name = "runs"}),
        service(std::make_unique<RunService>(store.db, store.dir / "artifacts", options)) {}

  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    auto r = runtime.block_on(std::move(aw));
    if (!r) ADD_FAILURE() << r.error().display();
    return std::move(r).value();
  }

  // start -> reload, stored under `id`.
  void save_workflow(const std::string& id) const {
    namespace pt = proto::testing;
    auto w = pt::workflow(id, {pt::start("s"), pt::reload("r")}, {pt::edge("e", "s", "r")});
    w.name = "Workflow " + id;
    auto saved = service->save_workflow(w, WorkflowMetadata{w.name, "", "", "", ""});
    ASSERT_TRUE(saved) << saved.error().display();
  }

  void save_profile(const std::string& id) const {
    storage::ProfileRecord p;
    p.id = id;
    p.name = "Profile " + id;
    auto r = storage::ProfileRepository(store.db).save_profile(p);
    ASSERT_TRUE(r) << r.error().display();
  }

  RunResult<std::string> start(const std::string& run_id, const std::string& workflow_id, RunWorker worker,
                               std::optional<std::string> profile_id = std::nullopt) {
    RunStart s;
    s.run_id = run_id;
    s.workflow_id = workflow_id;
    s.profile_id = std::move(profile_id);
    return run(service->start_run_with_worker(std::move(s), std::move(worker)));
  }

  // Starts a run of "wf" whose body waits for `gate`, and waits until the body has begun.
  void start_held(const std::string& run_id, const core::async::CancellationToken& gate,
                  std::optional<std::string> profile_id = std::nullopt);

  std::string status(const std::string& run_id) const {
    return store.text("SELECT status FROM runs WHERE id = '" + run_id + "'");
  }

  std::string lease_owner(const std::string& profile_id) const {
    return store.text("SELECT owner_run_id FROM profile_leases WHERE profile_id = '" + profile_id + "'");
  }
  std::int64_t lease_generation(const std::string& profile_id) const {
    return store.integer("SELECT generation FROM profile_leases WHERE profile_id = '" + profile_id + "'");
  }

  // Waits until the run has left the active map (its task has ended).
  bool settled(const std::string& run_id) const {
    return brindlecrest::testing::eventually([&] { return !service->active_runs()->contains(run_id); });
  }

  // The journal's entry types in sequence order.
  std::vector<std::string> journal(const std::string& run_id) const {
    auto page = service->get_run_events(run_id, 0, 1000);
    EXPECT_TRUE(page) << page.error().display();
    std::vector<std::string> out;
    if (!page) return out;
    for (const auto& e : page->events) out.push_back(type_of(e.payload));
    return out;
  }

  static std::string type_of(const storage::RunEventPayload& p) {
    static constexpr const char* kNames[] = {"RunStarted",  "RunCompleted",  "RunFailed",  "RunCanceled",
                                             "StepStarted", "StepCompleted", "StepFailed", "Custom"};
    return kNames[p.value.index()];
  }
};

// A worker whose body ends at once with `steps` steps and journals nothing.
inline RunWorker instant_worker(std::uint64_t steps = 0) {
  return
      [steps](std::string, core::async::CancellationToken) -> boost::asio::awaitable<RunOutcome> { co_return steps; };
}

// A worker whose body waits until `gate` is cancelled (or its own token is), marking `entered`
// when it begins.
inline RunWorker gated_worker(core::async::CancellationToken entered, core::async::CancellationToken gate,
                              std::uint64_t steps = 1) {
  return
      [entered, gate, steps](std::string, core::async::CancellationToken token) -> boost::asio::awaitable<RunOutcome> {
        entered.cancel();
        (void)co_await core::async::wait_any(std::nullopt, gate, token);
        co_return steps;
      };
}

inline void RunsEnv::start_held(const std::string& run_id, const core::async::CancellationToken& gate,
                                std::optional<std::string> profile_id) {
  core::async::CancellationToken entered;
  auto started = start(run_id, "wf", gated_worker(entered, gate), std::move(profile_id));
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return entered.is_cancelled(); }));
}

}  // namespace brindlecrest::app::testing
