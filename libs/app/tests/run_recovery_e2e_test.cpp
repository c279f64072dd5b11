// A run whose process is killed (kill -9) mid-run is marked interrupted by the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/run_service.hpp"
#include "app/tests/run_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::app {
namespace {

namespace fs = std::filesystem;
using core::async::CancellationToken;

constexpr const char* kChildDirEnv = "BC_RUNS_CHILD_DIR";

// A child run of this test binary that starts a run which never ends by itself and waits to be
// killed; disabled so that only the test below, which starts it, runs it.
TEST(RunChild, DISABLED_StartARunAndWaitToBeKilled) {
  const char* dir = std::getenv(kChildDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "only run as the child of AKilledProcessLeavesItsRunToBeMarkedInterrupted";
  auto db = storage::Database::for_file(fs::path(dir) / "brindlecrest.db");
  core::async::Runtime runtime;
  RunService service(db, fs::path(dir) / "artifacts");
  CancellationToken entered, never;
  RunStart start;
  start.run_id = "killed";
  start.workflow_id = "wf";
  auto started =
      runtime.block_on(service.start_run_with_worker(std::move(start), testing::gated_worker(entered, never)));
  ASSERT_TRUE(started && *started);
  ASSERT_TRUE(brindlecrest::testing::eventually([&] { return entered.is_cancelled(); }));
  std::ofstream(fs::path(dir) / "ready") << "ready";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(RunRecovery, AKilledProcessLeavesItsRunToBeMarkedInterrupted) {
  testing::RunsEnv setup;
  setup.save_workflow("wf");
  const fs::path dir = setup.store.dir.path();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kChildDirEnv, dir.c_str(), 1);
    ::execl("/proc/self/exe", "app_e2e_tests", "--gtest_filter=RunChild.DISABLED_StartARunAndWaitToBeKilled",
            "--gtest_also_run_disabled_tests", nullptr);
    ::_exit(127);
  }
  const bool ready = brindlecrest::testing::eventually(
      [&] {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return true;  // ended early: fails below
        return fs::exists(dir / "ready");
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(ready);
  ASSERT_TRUE(fs::exists(dir / "ready")) << "the child ended early";
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(setup.status("killed"), "Running");

  RunService next_start(setup.store.db, dir / "artifacts");
  auto marked = next_start.mark_interrupted_runs();
  ASSERT_TRUE(marked) << marked.error().display();
  EXPECT_EQ(*marked, 1u);
  EXPECT_EQ(setup.status("killed"), "Failed");
  EXPECT_EQ(setup.journal("killed"), (std::vector<std::string>{"RunStarted", "StepStarted", "RunFailed"}));
}

}  // namespace
}  // namespace brindlecrest::app
