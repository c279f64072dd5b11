#include "desktop/services/workflow_runs.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "desktop/dto/event_payloads.hpp"
#include "desktop/services/tests/services_support.hpp"
#include "proto/tests/fixtures.hpp"

namespace brindlecrest::desktop::services {
namespace {

namespace pt = proto::testing;

struct Env {
  testing::DataFolder data;
  core::async::Runtime runtime{core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "wf"}};
  std::shared_ptr<app::RunService> runs = std::make_shared<app::RunService>(data.db, data.paths.artifacts_dir());
  WorkflowRuns service{WorkflowRunsDeps{.runs = runs,
                                        .database = data.db,
                                        .processes = nullptr,
                                        .shutting_down = std::make_shared<std::atomic<bool>>(false),
                                        .emit = {},
                                        .failed_nodes = std::make_shared<dto::FailedNodes>(),
                                        .artifacts_root = data.paths.artifacts_dir()}};
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return std::move(runtime.block_on(std::move(aw))).value();
  }
};

TEST(WorkflowRuns, LibraryAndRefusals) {
  Env env;
  auto w = pt::workflow("w1", {pt::start("s"), pt::reload("r")}, {pt::edge("e", "s", "r")});
  auto saved = env.run(env.service.save(w));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(saved->checksum.empty());
  auto listed = env.run(env.service.list());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto got = env.run(env.service.get("w1"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes.size(), 2u);

  auto bad_id = env.run(env.service.get("../etc"));
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().display().starts_with("Artifact sandbox violation: Invalid workflow_id '../etc'"))
      << bad_id.error().display();
  auto missing = env.run(env.service.get("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Failed to load workflow: Storage error: Workflow not found: nope");

  auto blank = env.run(env.service.execute("  ", std::string("w1"), std::nullopt, {}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind, WorkflowRunsError::Kind::InvalidInput);

  ASSERT_TRUE(env.run(env.service.remove("w1")));
  EXPECT_TRUE(env.run(env.service.list())->empty());
}

}  // namespace
}  // namespace brindlecrest::desktop::services
