#include <gtest/gtest.h>

#include <atomic>

#include "core/async/runtime.hpp"
#include "desktop/services/profiles/light_worker.hpp"
#include "support/block_on.hpp"

namespace brindlecrest::desktop::services {
namespace {

using LightWorkerKind = LightWorkerError::Kind;

core::async::Runtime& runtime() {
  static core::async::Runtime rt(core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "light-test"});
  return rt;
}

template <class T>
T run(boost::asio::awaitable<T> aw) {
  return brindlecrest::testing::block_on(runtime(), std::move(aw));
}

struct Limits {
  std::shared_ptr<std::atomic<std::uint64_t>> max = std::make_shared<std::atomic<std::uint64_t>>(2);
  grid::LimitsSource source() const {
    return [max = max] {
      grid::AdmissionLimits l;
      l.max_active_light_workers = max->load();
      return l;
    };
  }
};

TEST(LightWorkers, PlacesAreCountedAgainstTheLimitReadAtEachAdmission) {
  Limits limits;
  LightWorkers workers(limits.source(), nullptr, std::make_shared<ProfileRuntime>(),
                       engine::EngineOptions{.tls_process = "/nonexistent/engine"});
  ASSERT_TRUE(run(workers.admit("a")));
  ASSERT_TRUE(run(workers.admit("a"))) << "a profile that holds a place keeps it";
  ASSERT_TRUE(run(workers.admit("b")));
  auto full = run(workers.admit("c"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, LightWorkerKind::LimitReached);
  EXPECT_EQ(full.error().display(), "Maximum active light worker limit reached (2)");
  EXPECT_EQ(workers.count(), 2u);

  EXPECT_TRUE(run(workers.close("a")));
  EXPECT_FALSE(run(workers.close("a"))) << "closing twice";
  EXPECT_TRUE(run(workers.admit("c")));
  // A lowered limit holds for the next start; the running keep their places.
  limits.max->store(1);
  EXPECT_FALSE(run(workers.admit("d")));
  EXPECT_EQ(run(workers.close_all()).size(), 2u);
  EXPECT_EQ(workers.count(), 0u);
}

TEST(LightWorkers, AMissingEngineFailsTheOpenAndNothingRuns) {
  Limits limits;
  LightWorkers workers(limits.source(), nullptr, std::make_shared<ProfileRuntime>(),
                       engine::EngineOptions{.tls_process = "/nonexistent/engine"});
  auto unadmitted = run(workers.open("a"));
  ASSERT_FALSE(unadmitted);
  EXPECT_EQ(unadmitted.error().kind, LightWorkerKind::NotRunning);

  ASSERT_TRUE(run(workers.admit("a")));
  auto opened = run(workers.open("a"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, LightWorkerKind::Engine);
  EXPECT_TRUE(opened.error().display().starts_with("Light worker error: ")) << opened.error().display();
  EXPECT_NE(opened.error().display().find("/nonexistent/engine"), std::string::npos) << opened.error().display();
  EXPECT_FALSE(workers.engine_pid());

  storage::ProfileRecord record;
  record.id = "elsewhere";
  engine::FetchRequest request;
  request.url = "https://127.0.0.1:9/";
  auto fetched = run(workers.fetch(record, request));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, LightWorkerKind::NotRunning);
  EXPECT_TRUE(run(workers.close("a")));
}

}  // namespace
}  // namespace brindlecrest::desktop::services
