#include "desktop/events/diagnosis.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/async/notify.hpp"
#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "desktop/state/app_state.hpp"
#include "state_fixture.hpp"
#include "storage/settings_repo.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::events {
namespace {

using brindlecrest::testing::eventually;

TEST(DiagnosisPlan, TheReviewNeedsTheStoredSwitchAndTheLanguageFollowsTheInterface) {
  using Setting = core::Result<bool, dto::AppErrorDto>;
  struct Case {
    Setting setting;
    std::string_view language;
    DiagnosisPlan want;
  } const cases[] = {
      {Setting(true), "vi", {true, "Vietnamese"}},
      {Setting(false), "en", {false, "English"}},
      // Not reported yet by the front end.
      {Setting(true), "", {true, "English"}},
      {Setting(true), "de", {true, "de"}},
      {Setting(core::Err(dto::AppErrorDto::internal("locked"))), "vi", {false, "Vietnamese"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto plan = plan_diagnosis(c.setting, c.language);
    EXPECT_EQ(plan.use_ai, c.want.use_ai);
    EXPECT_EQ(plan.language, c.want.language);
  }
}

// Holds every diagnosis until released, and remembers what it was asked.
class HeldDiagnoser final : public RunDiagnoser {
 public:
  boost::asio::awaitable<core::Result<dto::RunDiagnosisDto, dto::AppErrorDto>> diagnose(std::string run_id,
                                                                                        std::string language,
                                                                                        bool use_ai) override {
    {
      std::lock_guard lock(mu_);
      asked_.push_back(run_id + " " + language + (use_ai ? " ai" : " plain"));
      ++running_;
    }
    co_await release_.notified();
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    dto::RunDiagnosisDto out;
    out.run_id = run_id;
    out.ai_reviewed = use_ai;
    co_return out;
  }
  void release_one() { release_.notify_one(); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  int running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> asked_;
  int running_ = 0;
  core::async::Notify release_;
};

class AutoDiagnosis : public desktop::testing::StateTest {
 protected:
  std::shared_ptr<AutoDiagnoses> queue = std::make_shared<AutoDiagnoses>();

  DiagnosisDeps deps() { return DiagnosisDeps::from(state->services(), background_task_registrar(state)); }

  std::size_t diagnoses() {
    std::size_t n = 0;
    for (const auto& e : app->events()) n += e.starts_with("agent:run-diagnosis ");
    return n;
  }
};

TEST_F(AutoDiagnosis, OnePerRunTwoAtOnceAndTheReviewOnlyWhenSwitchedOn) {
  auto diagnoser = std::make_shared<HeldDiagnoser>();
  state->set_interface_language("vi");
  // Missing switch: no review.
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r1");
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r1");  // still queued: nothing more
  // The switch is read when the diagnosis starts.
  ASSERT_TRUE(eventually([&] { return diagnoser->running() == 1; }));
  ASSERT_TRUE(storage::SettingsRepository(state->services().db).put_app_setting("ai_auto_diagnose", "true"));
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r2");
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r3");
  ASSERT_TRUE(eventually([&] { return diagnoser->running() == 2; }));
  EXPECT_EQ(diagnoser->asked().size(), 2u) << "a third waits for a permit";

  for (int released = 1; released <= 3; ++released) {
    diagnoser->release_one();
    ASSERT_TRUE(eventually([&] { return diagnoses() == static_cast<std::size_t>(released); }));
  }
  auto asked = diagnoser->asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"r1 Vietnamese plain", "r2 Vietnamese ai", "r3 Vietnamese ai"}));
  ASSERT_TRUE(eventually([&] { return queue->queued.size() == 0; }));

  // Done: the same run failing again is diagnosed again.
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r1");
  ASSERT_TRUE(eventually([&] { return diagnoser->asked().size() == 4; }));
  diagnoser->release_one();
  ASSERT_TRUE(eventually([&] { return diagnoses() == 4; }));

  state->shutdown().stopping.cancel();
  auto_diagnose_run(runtime, deps(), queue, app, diagnoser, "r9");
  EXPECT_FALSE(queue->queued.contains("r9"));
}

TEST_F(AutoDiagnosis, ThisBuildsDiagnosisIsLoggedAsNotAvailable) {
  core::log::ScopedCapture logs(core::log::Level::kWarn, "brindlecrest_desktop::events");
  auto_diagnose_run(runtime, deps(), queue, app, unavailable_diagnoser(), "r1");
  ASSERT_TRUE(eventually([&] { return !logs.find("run diagnosis failed").empty(); }));
  const auto failed = logs.find("run diagnosis failed")[0];
  EXPECT_EQ(failed.field("run_id"), "r1");
  EXPECT_EQ(failed.field("error"), "internal error: Run diagnosis is not available in this build");
  EXPECT_EQ(diagnoses(), 0u);
  ASSERT_TRUE(eventually([&] { return queue->queued.size() == 0; }));
}

}  // namespace
}  // namespace brindlecrest::desktop::events
