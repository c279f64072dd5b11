// The sign-in and update-restart commands called through the dispatcher on a state over a temp
// data folder, against a portal on 127.0.0.1: arguments as the front end sends them, replies and
// errors as it reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "desktop/auth/tests/fake_portal.hpp"
#include "desktop/updater/update_restore.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/state/portal_url.hpp"
#include "support/temp_dir.hpp"
#include "sync_access.hpp"

namespace brindlecrest::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSignedOut = R"({"is_authenticated":false,"user":null,"expires_at":null})";

class AuthUpdateCommands : public ::testing::Test {
 protected:
  AuthUpdateCommands() {
    ::setenv(kPortalUrlEnv.data(), portal.base_url().c_str(), 1);
    (void)app::install_secret_codec();  // as start-up does before the state is built
    start_app();
  }
  ~AuthUpdateCommands() override {
    runtime.shutdown();
    ::unsetenv(kPortalUrlEnv.data());
  }

  // One start of the application on the data folder; the system browser is the test's.
  void start_app() {
    dispatcher.reset();
    state.reset();
    auto s = AppState::create(dir.path());
    ASSERT_TRUE(s) << s.error();
    state = *s;
    state->services().auth->install_opener([this](const std::string& url) -> core::Result<void, auth::BrowserOpenError> {
      std::lock_guard lock(mu);
      if (browser_fails) return core::Err(auth::BrowserOpenError::exited(platform::ExitStatus{.code = 3}));
      opened.push_back(url);
      return core::Ok;
    });
    dispatcher.emplace(commands::command_table(), ipc::CommandContext{shared_services(state), nullptr, "main", &runtime});
  }

  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher->invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  std::string reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    return a.json;
  }
  std::string error(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << command << ": " << a.json;
    return a.json;
  }

  // The browser's part: the portal's answer to the page, delivered as the system delivers links.
  void sign_in_at_portal(const std::string& login_url) {
    auto done = runtime.block_on(
        state->services().auth->handle_deep_link(*state->services().pending_login, state->shutdown().stopping, events, portal.visit(login_url)));
    ASSERT_TRUE(done);
  }

  fs::path session_file() const {
    return auth::CredentialStore(dir.path() / "credentials", nullptr).path_of(auth::kSessionKey);
  }
  fs::path restore_file() const { return updater::restore_file_path(dir.path()); }

  auth::testing::SignInPortal portal;
  brindlecrest::testing::TempDir dir;
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<AppState> state;
  std::optional<ipc::Dispatcher> dispatcher;
  auth::testing::RecordedAuthEvents events;
  std::mutex mu;
  bool browser_fails = false;
  std::vector<std::string> opened;
};

TEST_F(AuthUpdateCommands, ALoginStartedByCommandCompletesByLinkSurvivesARestartAndSignsOut) {
  EXPECT_EQ(reply("auth_get_state"), kSignedOut);

  auto started = core::json::parse(reply("cmd_auth_start_login"));
  ASSERT_TRUE(started);
  const std::string url(started->get_string("url").value_or(""));
  ASSERT_EQ(opened, std::vector<std::string>{url});
  EXPECT_TRUE(url.starts_with(portal.base_url() + "auth/login?client_id=brindlecrest-desktop&response_type=code"))
      << url;

  sign_in_at_portal(url);
  ASSERT_EQ(events.updates().size(), 1u) << (events.errors().empty() ? "" : events.errors()[0]);
  const std::string state_json = reply("auth_get_state");
  EXPECT_TRUE(state_json.starts_with(R"({"is_authenticated":true,"user":{"id":"user-1","email":"user-1@example.com")"))
      << state_json;
  EXPECT_EQ(state_json.find("tok-"), std::string::npos) << "the token never reaches the front end";
  ASSERT_TRUE(fs::exists(session_file()));

  // The next start is signed out until the front end asks for the restore, which the portal confirms.
  start_app();
  EXPECT_EQ(reply("auth_get_state"), kSignedOut);
  const std::string restored_json = reply("auth_restore_session");
  auto restored = core::json::parse(restored_json);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->get_bool("is_authenticated"), true);
  EXPECT_EQ((*restored)["user"].get_string("name"), "Ann");
  EXPECT_EQ(portal.checks(), 1u);
  EXPECT_EQ(reply("auth_get_state"), restored_json);

  EXPECT_EQ(reply("auth_logout"), "null");
  EXPECT_EQ(portal.logouts(), 1u);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(reply("auth_get_state"), kSignedOut);
  EXPECT_EQ(reply("auth_restore_session"), kSignedOut);
  EXPECT_EQ(portal.checks(), 1u);  // nothing stored: the portal is not asked
}

TEST_F(AuthUpdateCommands, ACancelledLoginTakesNoLinkAndABrowserThatWillNotOpenIsTheError) {
  auto started = core::json::parse(reply("cmd_auth_start_login"));
  ASSERT_TRUE(started);
  EXPECT_EQ(reply("auth_cancel_login"), "null");
  sign_in_at_portal(std::string(started->get_string("url").value_or("")));
  EXPECT_EQ(events.errors(), std::vector<std::string>{"No pending authentication session found"});
  EXPECT_EQ(portal.exchanges(), 0u);
  EXPECT_EQ(reply("auth_get_state"), kSignedOut);

  {
    std::lock_guard lock(mu);
    browser_fails = true;
  }
  EXPECT_EQ(error("cmd_auth_start_login"),
            dto::AppErrorDto::internal("Failed to open system browser: xdg-open could not open the address (exit code: 3)")
                .to_json());
  EXPECT_FALSE(state->services().pending_login->login.has_value());
}

TEST_F(AuthUpdateCommands, ASessionPastItsStoredExpiryStaysSignedInUntilThePortalEndsIt) {
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (const long long expires_at : {-1LL, now - 3600}) {
    SCOPED_TRACE(expires_at);
    portal.set_expires_at(expires_at);
    start_app();
    auto started = core::json::parse(reply("cmd_auth_start_login"));
    ASSERT_TRUE(started);
    sign_in_at_portal(std::string(started->get_string("url").value_or("")));
    ASSERT_TRUE(events.errors().empty()) << events.errors()[0];
    const std::string signed_in = reply("auth_get_state");
    EXPECT_TRUE(signed_in.starts_with(R"({"is_authenticated":true,)")) << signed_in;
    EXPECT_TRUE(signed_in.ends_with(R"("expires_at":)" + std::to_string(expires_at) + "}")) << signed_in;

    // The next start asks the portal, which still knows the session.
    start_app();
    const std::size_t checks = portal.checks();
    EXPECT_EQ(reply("auth_restore_session"), signed_in);
    EXPECT_EQ(portal.checks(), checks + 1);
    EXPECT_EQ(reply("auth_get_state"), signed_in);
    ASSERT_TRUE(fs::exists(session_file()));

    // Once the portal no longer does, the session and its file are gone.
    portal.revoke("tok-code-" + std::to_string(events.updates().size()));
    start_app();
    EXPECT_EQ(reply("auth_restore_session"), kSignedOut);
    EXPECT_EQ(portal.checks(), checks + 2);
    EXPECT_FALSE(fs::exists(session_file()));
  }
}

std::string payload_json(std::uint32_t schema_version = 1) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return R"({"schema_version":)" + std::to_string(schema_version) + R"(,"created_at_ms":)" + std::to_string(now) +
         R"(,"target_version":"2.0.0","active_nav":"profiles","sub_view_json":"{}","studio_workflow_id":null,)"
         R"("studio_draft_json":null,"agent_composer_text":"half a sentence","agent_workflow_json":null,)"
         R"("agent_workflow_name":"","reopen_profile_ids":["p1"],"reopen_profile_modes":{"p1":"light"}})";
}

TEST_F(AuthUpdateCommands, TheRestoreFileIsWrittenTakenOnceAndDeleted) {
  const std::string payload = payload_json();
  EXPECT_EQ(reply("write_update_restore_state", R"({"payload":)" + payload + "}"), "null");
  ASSERT_TRUE(fs::exists(restore_file()));

  // A refused payload leaves the stored one as it was.
  EXPECT_EQ(error("write_update_restore_state", R"({"payload":)" + payload_json(2) + "}"),
            dto::AppErrorDto::invalid_input("The update restore schema version is unsupported").to_json());
  EXPECT_EQ(reply("take_update_restore_state"), payload);
  EXPECT_FALSE(fs::exists(restore_file()));
  EXPECT_EQ(reply("take_update_restore_state"), "null");

  EXPECT_EQ(reply("write_update_restore_state", R"({"payload":)" + payload + "}"), "null");
  EXPECT_EQ(reply("delete_update_restore_state"), "null");
  EXPECT_FALSE(fs::exists(restore_file()));
  EXPECT_EQ(reply("delete_update_restore_state"), "null");  // nothing there is no failure
}

TEST_F(AuthUpdateCommands, ARestartWithNoProfileRunningEndsTheOtherWorkAndKeepsTheRestoreFile) {
  EXPECT_EQ(reply("write_update_restore_state", R"({"payload":)" + payload_json() + "}"), "null");
  auto paused = state->services().macro_runs->begin("seq", "p1");
  ASSERT_TRUE(paused);
  paused->paused->store(true);
  auto& sync = testing::synchronizer_of(*state);
  testing::SynchronizerAccess::set_members(sync, "p1", {"p2"});

  EXPECT_EQ(reply("get_update_restart_inventory"), "[]");
  EXPECT_EQ(reply("prepare_update_restart"), R"({"stopped_profiles":[],"cancelled_agent_sessions":0})");
  EXPECT_TRUE(paused->token.is_cancelled()) << "a paused macro is stopped and woken to see it";
  EXPECT_EQ(state->services().macro_runs->size(), 0u);
  EXPECT_FALSE(sync.master_id().has_value());
  EXPECT_EQ(sync.slave_count(), 0u);
  EXPECT_TRUE(fs::exists(restore_file()));
}

}  // namespace
}  // namespace brindlecrest::desktop
