#include "app/browser_registry.hpp"
#include "app/workflow_reservations.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "core/async/runtime.hpp"
#include "core/log/capture.hpp"
#include "storage/settings_repo.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::app {
namespace browser_endpoints = storage::browser_endpoints;
using storage::BrowserEndpoint;
using storage::kRunningBrowserEndpointsKey;
namespace {
using brindlecrest::testing::TempDir;

class BrowserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<storage::Database>(storage::Database::for_file(dir_ / "brindlecrest.db", [] {
      return storage::Instant{1700000000, 0};
    }));
    ASSERT_TRUE(db_->init_schema());
  }
  std::string stored() {
    auto v = settings().get_app_setting(kRunningBrowserEndpointsKey);
    EXPECT_TRUE(v);
    return v && *v ? **v : "<none>";
  }
  storage::SettingsRepository settings() const { return storage::SettingsRepository(*db_); }
  TempDir dir_;
  std::unique_ptr<storage::Database> db_;
};

TEST_F(BrowserRegistryTest, PublishWithdrawAndStoredForm) {
  ASSERT_TRUE(browser_endpoints::publish(*db_, "b-profile", 9300, 4321u));
  ASSERT_TRUE(browser_endpoints::publish(*db_, "a-profile", 9200, std::nullopt));
  EXPECT_EQ(stored(),
            "{\"a-profile\":{\"debug_port\":9200,\"pid\":null,\"started_at\":1700000000},"
            "\"b-profile\":{\"debug_port\":9300,\"pid\":4321,\"started_at\":1700000000}}");
  auto a = browser_endpoints::lookup(*db_, "a-profile");
  ASSERT_TRUE(a);
  ASSERT_TRUE(*a);
  EXPECT_EQ(**a, (BrowserEndpoint{9200, std::nullopt, 1700000000, std::nullopt}));

  ASSERT_TRUE(browser_endpoints::withdraw(*db_, "a-profile"));
  const std::string after = "{\"b-profile\":{\"debug_port\":9300,\"pid\":4321,\"started_at\":1700000000}}";
  EXPECT_EQ(stored(), after);
  // Withdrawing a profile without a record writes nothing.
  ASSERT_TRUE(settings().put_app_setting(kRunningBrowserEndpointsKey, " " + after));
  ASSERT_TRUE(browser_endpoints::withdraw(*db_, "nobody"));
  EXPECT_EQ(stored(), " " + after);
  auto none = browser_endpoints::lookup(*db_, "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The assistant's tabs are the browser process's: recorded only while the entry is still that
// browser's, kept in order and within their bound, forgotten with the entry or when closed.
TEST_F(BrowserRegistryTest, TheAssistantsTabsBelongToTheBrowserProcess) {
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9300, 4321u));
  const storage::AssistantTab root{"A1", ""};
  const storage::AssistantTab opened{"B2", "A1"};
  for (const auto& tab : {root, opened, root}) {
    auto recorded = browser_endpoints::record_assistant_tab(*db_, "p", 4321, tab);
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(*recorded);
  }
  EXPECT_EQ(stored(),
            "{\"p\":{\"debug_port\":9300,\"pid\":4321,\"started_at\":1700000000,\"assistant_tabs\":["
            "{\"opener_id\":\"\",\"target_id\":\"A1\"},{\"opener_id\":\"A1\",\"target_id\":\"B2\"}]}}");
  // Another browser of the profile has none of them, and takes none.
  auto other = browser_endpoints::record_assistant_tab(*db_, "p", 99, storage::AssistantTab{"C3", ""});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // Claims and marks leave them as they are.
  ASSERT_TRUE(browser_endpoints::set_driver(*db_, "p", "workflow"));
  ASSERT_TRUE(browser_endpoints::clear_driver(*db_, "p"));
  auto entry = browser_endpoints::lookup(*db_, "p");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->assistant_tabs, (std::vector<storage::AssistantTab>{root, opened}));

  ASSERT_TRUE(browser_endpoints::forget_assistant_tabs(*db_, "p", 4321, {"A1"}));
  entry = browser_endpoints::lookup(*db_, "p");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->assistant_tabs, std::vector<storage::AssistantTab>{opened});

  for (std::size_t i = 0; i < browser_endpoints::kMaxAssistantTabs + 5; ++i)
    ASSERT_TRUE(browser_endpoints::record_assistant_tab(*db_, "p", 4321, storage::AssistantTab{"T" + std::to_string(i), ""}));
  entry = browser_endpoints::lookup(*db_, "p");
  ASSERT_TRUE(entry && *entry);
  ASSERT_EQ((*entry)->assistant_tabs.size(), browser_endpoints::kMaxAssistantTabs);
  EXPECT_EQ((*entry)->assistant_tabs.front().target_id, "T5");

  // The next browser of the profile starts with none.
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9301, 4400u));
  entry = browser_endpoints::lookup(*db_, "p");
  ASSERT_TRUE(entry && *entry);
  EXPECT_TRUE((*entry)->assistant_tabs.empty());
}

TEST_F(BrowserRegistryTest, LenientReadingAndClear) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"not json", {}},
      {"[1,2]", {}},
      {"{\"x\":{\"pid\":1,\"started_at\":5},\"y\":{\"debug_port\":1,\"started_at\":5,\"extra\":[]},"
       "\"z\":{\"debug_port\":70000,\"started_at\":5},\"w\":{\"debug_port\":2,\"started_at\":5,\"driver\":null}}",
       {"w", "y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(settings().put_app_setting(kRunningBrowserEndpointsKey, c.text));
    auto loaded = browser_endpoints::load(*db_);
    ASSERT_TRUE(loaded);
    std::vector<std::string> ids;
    for (const auto& [id, e] : *loaded) ids.push_back(id);
    EXPECT_EQ(ids, c.ids);
  }
  ASSERT_TRUE(settings().put_app_setting(kRunningBrowserEndpointsKey, "garbage"));
  ASSERT_TRUE(browser_endpoints::clear(*db_));
  EXPECT_EQ(stored(), "{}");
}

TEST_F(BrowserRegistryTest, DriverMarksAndGuards) {
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9000, 1u));
  {
    auto guard = browser_registry::mark_driven(*db_, "p", "workflow");
    EXPECT_EQ(stored(), "{\"p\":{\"debug_port\":9000,\"pid\":1,\"started_at\":1700000000,\"driver\":\"workflow\"}}");
    guard.release();
    EXPECT_EQ(stored(), "{\"p\":{\"debug_port\":9000,\"pid\":1,\"started_at\":1700000000}}");
    // A second release (and the drop) must not clear a driver set since.
    ASSERT_TRUE(browser_endpoints::set_driver(*db_, "p", "agent"));
    guard.release();
  }
  EXPECT_NE(stored().find("\"driver\":\"agent\""), std::string::npos);
  // Publishing again replaces the record and its driver.
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9001, 1u));
  EXPECT_EQ(stored().find("driver"), std::string::npos);

  core::log::ScopedCapture capture(core::log::Level::kDebug, "brindlecrest_desktop::browser_registry");
  const std::string before = stored();
  {
    auto guard = browser_registry::mark_driven(*db_, "ghost", "agent");
    EXPECT_EQ(capture.find("No published browser to mark as driven").size(), 1u);
  }
  EXPECT_EQ(stored(), before);
}

// A tool server's call claims the page in one transaction: the desktop's own automation and
// other calls are refused while it holds it, a killed server's claim lapses, a late release
// leaves a later claim alone, and the desktop's own marks on one profile are counted.
TEST_F(BrowserRegistryTest, PageClaimsOfToolCallsAndTheDesktopsMarks) {
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9000, 1u));
  const auto runs = [](std::uint32_t pid) { return pid != 666; };
  using Outcome = browser_endpoints::DriverClaim::Outcome;
  auto first = browser_endpoints::claim_driver(*db_, "p", "assistant", 500, 1, runs);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, Outcome::Claimed);
  auto second = browser_endpoints::claim_driver(*db_, "p", "assistant", 501, 1, runs);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, Outcome::Busy);
  EXPECT_EQ(second->entry.driver, "assistant");
  EXPECT_EQ(browser_endpoints::set_driver(*db_, "p", "macro", runs).value(), browser_endpoints::Marked::ToolCall);
  // The same process's next call takes over: its calls on a profile come one after the other.
  auto again = browser_endpoints::claim_driver(*db_, "p", "assistant", 500, 2, runs);
  EXPECT_EQ(again->outcome, Outcome::Claimed);
  ASSERT_TRUE(browser_endpoints::release_driver_claim(*db_, "p", 500, 1));
  EXPECT_NE(stored().find("\"driver_claim\":2"), std::string::npos) << stored();
  ASSERT_TRUE(browser_endpoints::release_driver_claim(*db_, "p", 500, 2));
  EXPECT_EQ(stored(), "{\"p\":{\"debug_port\":9000,\"pid\":1,\"started_at\":1700000000}}");
  // A server that was killed holds nothing.
  ASSERT_TRUE(browser_endpoints::claim_driver(*db_, "p", "assistant", 666, 1, runs));
  EXPECT_EQ(browser_endpoints::claim_driver(*db_, "p", "assistant", 501, 1, runs)->outcome, Outcome::Claimed);
  EXPECT_EQ(browser_endpoints::claim_driver(*db_, "ghost", "assistant", 501, 1, runs)->outcome, Outcome::NotPublished);
  ASSERT_TRUE(browser_endpoints::release_driver_claim(*db_, "p", 501, 1));

  // The desktop's marks: the earliest held is named, the last one clears, and none is a claim.
  {
    auto macro = browser_registry::mark_driven(*db_, "p", "macro");
    {
      auto sync = browser_registry::mark_driven(*db_, "p", "synchronizer");
      EXPECT_NE(stored().find("\"driver\":\"macro\""), std::string::npos) << stored();
      EXPECT_EQ(browser_endpoints::claim_driver(*db_, "p", "assistant", 501, 2, runs)->outcome, Outcome::Busy);
      macro.release();
      EXPECT_NE(stored().find("\"driver\":\"synchronizer\""), std::string::npos) << stored();
    }
    EXPECT_EQ(stored().find("driver"), std::string::npos) << stored();
  }
  // While a live server's call holds the page, the desktop's automation does not start on it.
  const auto self = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(browser_endpoints::claim_driver(*db_, "p", "assistant", self, 3, runs));
  auto refused = browser_registry::claim_driven(*db_, "p", "workflow");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Profile 'p' is in the middle of a page action of an AI assistant (through the Brindlecrest tool server). "
            "Try again in a moment, when it has finished.");
  ASSERT_TRUE(browser_endpoints::release_driver_claim(*db_, "p", self, 3));
  EXPECT_TRUE(browser_registry::claim_driven(*db_, "p", "workflow"));
}

// A workflow's hold on a profile: one at a time, none while the agent is busy on it, and the
// browser's driver mark cleared before the profile is free again.
TEST_F(BrowserRegistryTest, WorkflowReservationsHoldOneProfileAndItsDriverMark) {
  ASSERT_TRUE(browser_endpoints::publish(*db_, "p", 9000, 1u));
  auto reservations = WorkflowReservations::create();
  std::vector<std::string> agent_let_go;
  bool agent_busy = true;
  reservations->set_agent_hooks({[&](std::string_view id) { return agent_busy && id == "p"; },
                                 [&](std::string_view id) { agent_let_go.emplace_back(id); }});

  auto refused = reservations->reserve("p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "agent_session_active");
  EXPECT_FALSE(reservations->is_reserved("p"));

  agent_busy = false;
  {
    auto held = reservations->reserve("p");
    ASSERT_TRUE(held);
    EXPECT_EQ(agent_let_go, std::vector<std::string>{"p"});
    held->set_driver(browser_registry::mark_driven(*db_, "p", "workflow"));
    EXPECT_NE(stored().find("\"driver\":\"workflow\""), std::string::npos);
    auto second = reservations->reserve("p");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "workflow_profile_active");
    EXPECT_TRUE(reservations->reserve("other"));  // dropped at once
    // Moving the hold (into a run's worker) keeps one release.
    auto moved = std::make_shared<ProfileReservation>(std::move(held).value());
    EXPECT_TRUE(reservations->is_reserved("p"));
  }
  EXPECT_FALSE(reservations->is_reserved("p"));
  EXPECT_FALSE(reservations->is_reserved("other"));
  EXPECT_EQ(stored().find("driver"), std::string::npos);
  EXPECT_TRUE(reservations->reserve("p"));
}

TEST_F(BrowserRegistryTest, PublishersInTwoProcessesLoseNoRecord) {
  // The child stands for the tool server: its own process, its own registry lock.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const bool in_child = child == 0;
  const auto db = storage::Database::for_file(dir_ / "brindlecrest.db");
  bool ok = true;
  for (int i = 0; i < 25 && ok; ++i)
    ok = static_cast<bool>(
        browser_endpoints::publish(db, (in_child ? "c" : "p") + std::to_string(i), 9000, std::nullopt));
  if (in_child) ::_exit(ok ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto all = browser_endpoints::load(*db_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 50u);
}

TEST(RegistryClaim, CountsNestedClaims) {
  auto claims = std::make_shared<RegistryClaims>();
  {
    auto a = browser_registry::claim(claims, "p");
    auto b = browser_registry::claim(claims, "p");
    EXPECT_EQ(claims->count("p"), 2u);
  }
  EXPECT_EQ(claims->count("p"), 0u);
  EXPECT_TRUE(claims->counts.empty());
}

TEST_F(BrowserRegistryTest, DesktopOperationsRunOnTheBlockingPool) {
  core::async::Runtime runtime(core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  ASSERT_TRUE(runtime.block_on(browser_registry::publish(*db_, "p", 9100, 77u)));
  EXPECT_EQ(stored(), "{\"p\":{\"debug_port\":9100,\"pid\":77,\"started_at\":1700000000}}");
  ASSERT_TRUE(runtime.block_on(browser_registry::withdraw(*db_, "p")));
  EXPECT_EQ(stored(), "{}");
  ASSERT_TRUE(settings().put_app_setting(kRunningBrowserEndpointsKey, "junk"));
  ASSERT_TRUE(runtime.block_on(browser_registry::clear(*db_)));
  EXPECT_EQ(stored(), "{}");
}

TEST(BrowserRegistryLog, StoreAndJoinFailuresAreWarnings) {
  core::log::ScopedCapture capture(core::log::Level::kWarn, "brindlecrest_desktop::browser_registry");
  browser_registry::log_update_failure("publish profile p", storage::Result<void>(core::Ok));
  EXPECT_TRUE(capture.events().empty());
  storage::Result<void> failed = core::Err(storage::StorageError::make(storage::StorageError::Kind::Io, "disk gone"));
  browser_registry::log_update_failure("publish profile p", failed);
  browser_registry::log_update_failure(
      "clear",
      browser_registry::JobOutcome(core::Err(core::async::JoinError{core::async::JoinError::Kind::kCancelled, ""})));
  const auto store = capture.find("Failed to update the registry of running browsers");
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].field("context"), "publish profile p");
  const auto join = capture.find("The registry of running browsers task failed to join");
  ASSERT_EQ(join.size(), 1u);
  EXPECT_EQ(join[0].field("error"), "task was cancelled");
}

}  // namespace
}  // namespace brindlecrest::app
