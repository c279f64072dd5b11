// The brindlecrest executable as a user starts it: headless on a fresh data folder, reached
// through its bridge, stopped by an exit request or a signal, and kept to one instance.

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bridge_client_support.hpp"
#include "desktop_process.hpp"
#include "core/json/value.hpp"
#include "storage/cas/cas_store.hpp"
#include "storage/cas/database_source.hpp"
#include "storage/cas/snapshot_store.hpp"
#include "storage/database.hpp"
#include "support/damaged_database.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

using desktop::testing::BridgeClient;
using desktop::testing::http_get;
using desktop::testing::port_of;
using desktop::testing::token_of;
using desktop::testing::kExe;
using desktop::testing::Process;


class DesktopE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kExe) GTEST_SKIP() << "the executable is not part of this build";
  }

  // Starts headless on `dir` and answers the address it printed.
  std::optional<std::string> start(Process& p) {
    auto line = p.line_with("Open http://127.0.0.1:");
    if (!line) return std::nullopt;
    return line->substr(line->find("http://"));
  }

  std::vector<std::string> headless(const std::filesystem::path& dir) {
    return {"--headless", "--data-dir", dir.string(), "--port", "0"};
  }

  // Everything the application logged in the data folder `dir`.
  static std::string app_log(const std::filesystem::path& dir) {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(dir / "logs")) {
      if (!e.path().filename().string().starts_with("app.log")) continue;
      std::ifstream in(e.path());
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }

  brindlecrest::testing::TempDir temp;
};

TEST_F(DesktopE2e, ServesItsBridgeOnAFreshFolderAndExitsWhenAsked) {
  Process app(headless(temp / "data"));
  const auto address = start(app);
  ASSERT_TRUE(address) << app.errors();
  for (const char* entry : {"brindlecrest.db", "cas", "ssh", "artifacts", "logs", "brindlecrest.lock"})
    EXPECT_TRUE(std::filesystem::exists(temp / "data" / entry)) << entry;

  // The folder holds every profile's cookies and saved logins: no other user may look in.
  auto mode = [&](const char* entry) {
    return static_cast<unsigned>(std::filesystem::status(temp / "data" / entry).permissions() &
                                 std::filesystem::perms::all);
  };
  EXPECT_EQ(mode(""), 0700u);
  for (const char* entry : {"brindlecrest.db", "brindlecrest.db-wal", "brindlecrest.db-shm"})
    EXPECT_EQ(mode(entry), 0600u) << entry;
  EXPECT_EQ(mode("cas"), 0700u);

  const auto port = port_of(*address);
  EXPECT_EQ(http_get(port, "/").status, 200);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(BridgeClient::connect({port, "/bridge", origin}).error(), 403);
  EXPECT_EQ(
      BridgeClient::connect({port, "/bridge?token=" + token_of(*address), "http://attacker.example.test"}).error(),
      403);

  auto client = BridgeClient::connect({port, "/bridge?token=" + token_of(*address), origin});
  ASSERT_TRUE(client);
  auto wrong = (*client)->invoke(1, "start_profile", R"({"profileId":7})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(
      core::json::write_compact((*wrong)["error"]),
      R"({"code":"InvalidInput","details":"invalid args `profileId` for command `start_profile`: invalid type: integer `7`, expected a string","reason":"unreadable_arguments"})");
  auto not_running = (*client)->invoke(2, "pause_macro_sequence", R"({"sequenceId":"s"})");
  ASSERT_TRUE(not_running);
  EXPECT_EQ(core::json::write_compact((*not_running)["error"]),
            R"({"code":"NotFound","details":"No active execution found for sequence 's'"})");
  auto no_sequence = (*client)->invoke(4, "batch_execute_macro", R"({"profileIds":[],"sequenceId":"s"})");
  ASSERT_TRUE(no_sequence);
  EXPECT_EQ(core::json::write_compact((*no_sequence)["error"]), R"({"code":"NotFound","details":"Macro sequence 's' not found"})");
  auto unknown = (*client)->invoke(3, "stop_all_profile", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["error"].get_string("details"), "Command stop_all_profile not found");

  (*client)->send(R"({"kind":"exit"})");
  client->reset();  // gone, as a closed tab would be: the shell does not wait on it
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
  bool logged = false;
  for (const auto& e : std::filesystem::directory_iterator(temp / "data" / "logs"))
    logged = logged || e.path().filename().string().starts_with("app.log");
  EXPECT_TRUE(logged);
}

TEST_F(DesktopE2e, AStopSignalEndsItCleanly) {
  Process app(headless(temp / "data"));
  ASSERT_TRUE(start(app)) << app.errors();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
  // The stop went through the one shutdown routine, to its end.
  const std::string log = app_log(temp / "data");
  EXPECT_NE(log.find("Initiating graceful application shutdown..."), std::string::npos) << log;
  EXPECT_NE(log.find("Graceful shutdown complete."), std::string::npos) << log;
}

// Standard output on a pipe (or a file) is read by a program, not a person: no colour codes,
// also when NO_COLOR is not set.
TEST_F(DesktopE2e, ItsConsoleOnAPipeIsPlainText) {
  Process app(headless(temp / "data"), {{"NO_COLOR", ""}, {"BRINDLECREST_LOG", "info"}});
  ASSERT_TRUE(start(app)) << app.errors();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto line = app.line_with("Graceful shutdown complete.");
  ASSERT_TRUE(line) << app.errors();
  EXPECT_EQ(line->find('\x1b'), std::string::npos) << *line;
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

TEST_F(DesktopE2e, ADeepLinkOnTheCommandLineGoesToSignIn) {
  auto args = headless(temp / "data");
  args.push_back(" \"brindlecrest://auth/callback?code=c&state=s\" ");
  Process app(args);
  ASSERT_TRUE(start(app)) << app.errors();
  auto logs = [&] { return app_log(temp / "data"); };
  // Nothing was pending on a fresh start, so sign-in refuses the link; it was trimmed and handed on.
  EXPECT_TRUE(brindlecrest::testing::eventually([&] {
    return logs().find("Deep link authentication callback failed: No pending authentication session found") !=
           std::string::npos;
  })) << logs();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
}

// The second start also prints the first one's page address, secret and all: a tab opened
// without it is pointed there.
TEST_F(DesktopE2e, ASecondStartOnTheSameFolderNamesTheHolderAndItsAddressAndLeaves) {
  Process first(headless(temp / "data"));
  const auto address = start(first);
  ASSERT_TRUE(address) << first.errors();

  Process second(headless(temp / "data"));
  EXPECT_EQ(second.wait(std::chrono::seconds(30)), 1);
  EXPECT_NE(second.errors().find("already running on this data folder (process " + std::to_string(first.pid())),
            std::string::npos);
  EXPECT_EQ(start(second), address) << second.errors();

  // The first one still answers.
  const auto port = port_of(*address);
  auto client =
      BridgeClient::connect({port, "/bridge?token=" + token_of(*address), "http://127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(client);
  EXPECT_TRUE((*client)->invoke(1, "auth_get_state", "{}"));
  client->reset();
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
}

// The link a browser hands the system reaches the instance already running on the folder: the
// second start passes it over the folder's socket and leaves at once, without touching the folder.
TEST_F(DesktopE2e, ASecondStartHandsItsDeepLinkToTheRunningOne) {
  Process first(headless(temp / "data"));
  ASSERT_TRUE(start(first)) << first.errors();

  Process second({"--data-dir", (temp / "data").string(), "brindlecrest://auth/callback?code=c&state=s"},
                 {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.errors();
  EXPECT_TRUE(second.line_with("it has taken over this start")) << second.errors();
  auto logs = [&] { return app_log(temp / "data"); };
  EXPECT_TRUE(brindlecrest::testing::eventually([&] {
    return logs().find("Deep link authentication callback failed: No pending authentication session found") !=
           std::string::npos;
  })) << logs();
  // The link carries a sign-in code: it is never written to the log.
  EXPECT_NE(logs().find("A second start handed over its arguments arguments=4"), std::string::npos) << logs();
  EXPECT_EQ(logs().find("code=c"), std::string::npos) << logs();

  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
  EXPECT_FALSE(std::filesystem::exists(temp / "data" / "brindlecrest.sock"));
}

// The whole road of a link: the desktop entry installed for a user makes the system start
// brindlecrest with the link, and that start hands it to the instance already running.
TEST_F(DesktopE2e, TheSystemOpensABrindlecrestLinkInTheRunningInstance) {
  if (std::system("command -v gio >/dev/null") != 0) GTEST_SKIP() << "no gio to open links with";
  const auto data = temp / "data";
  const std::string env = "XDG_DATA_HOME='" + (temp / "share").string() + "' XDG_CONFIG_HOME='" +
                          (temp / "config").string() + "' BRINDLECREST_DATA_DIR='" + data.string() + "' ";
  const std::string install =
      env + "bash '" BC_SOURCE_DIR "/scripts/install-desktop-entry.sh' '" + kExe + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);
  const std::string entry = brindlecrest::testing::read_text(temp / "share" / "applications" / "brindlecrest.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/brindlecrest;"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + std::string(kExe) + "\" %u"), std::string::npos) << entry;

  Process first({"--headless", "--port", "0"}, {{"BRINDLECREST_DATA_DIR", data.string()}});
  ASSERT_TRUE(start(first)) << first.errors();
  const std::string open = "env -u DISPLAY -u WAYLAND_DISPLAY " + env +
                           "gio open 'brindlecrest://auth/callback?code=c&state=s' >/dev/null 2>&1";
  ASSERT_EQ(std::system(open.c_str()), 0);
  auto logs = [&] { return app_log(data); };
  EXPECT_TRUE(brindlecrest::testing::eventually([&] {
    return logs().find("Deep link authentication callback failed: No pending authentication session found") !=
           std::string::npos;
  })) << logs();
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(30)), 0);
}

TEST_F(DesktopE2e, TwoStartsAtOnceNeverBothRun) {
  Process a(headless(temp / "fresh"));
  Process b(headless(temp / "fresh"));
  // Exactly one leaves at once, saying the folder is taken; the other serves.
  std::optional<int> a_status, b_status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!a_status && !b_status && std::chrono::steady_clock::now() < until) {
    a_status = a.wait(std::chrono::milliseconds(20));
    b_status = b.wait(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(a_status.has_value() != b_status.has_value());
  Process& left = a_status ? a : b;
  Process& runs = a_status ? b : a;
  EXPECT_EQ(a_status ? *a_status : *b_status, 1);
  const std::string said = left.errors();
  EXPECT_NE(said.find("already running on this data folder"), std::string::npos) << said;
  EXPECT_EQ(said.find("locked"), std::string::npos) << said;
  ASSERT_TRUE(start(runs));
  ::kill(runs.pid(), SIGTERM);
  EXPECT_EQ(runs.wait(std::chrono::seconds(30)), 0);
}

// A database a start must not serve: one with a damaged page or a cut end, and an empty file
// where one with every profile was (the chunk store still holds their snapshots). The start
// ends with the reason and the way back, and the file stays exactly as it was.
TEST_F(DesktopE2e, ADamagedOrLostDatabaseEndsTheStartAndIsLeftAsItWas) {
  namespace fs = std::filesystem;
  using brindlecrest::testing::file_bytes;
  struct Case {
    const char* name;
    void (*make)(const fs::path& root);
    const char* says;  // what happened, and how to get back
  } cases[] = {
      {"a damaged page",
       [](const fs::path& root) {
         brindlecrest::testing::write_profiles_database(root / "brindlecrest.db");
         brindlecrest::testing::damage_profiles_page(root / "brindlecrest.db");
       },
       "is damaged and was left unchanged (restore it from a backup, or move it aside"},
      {"the last 1,000 bytes cut",
       [](const fs::path& root) {
         brindlecrest::testing::write_profiles_database(root / "brindlecrest.db");
         brindlecrest::testing::cut_file_tail(root / "brindlecrest.db", 1000);
       },
       "is damaged and was left unchanged (restore it from a backup, or move it aside"},
      {"an empty file beside saved snapshots",
       [](const fs::path& root) {
         {
           auto database = storage::Database::for_file(root / "brindlecrest.db");
           ASSERT_TRUE(database.init_schema());
           auto conn = database.connection();
           ASSERT_TRUE(conn);
           ASSERT_TRUE((*conn)->execute_batch(
               "INSERT INTO profiles (id, name, created_at, updated_at) VALUES ('p1', 'One', 0, 0)"));
           auto db = storage::cas::snapshot_db_of(database);
           auto cas = storage::cas::CasStore::open(root / "cas", db);
           ASSERT_TRUE(cas);
           std::ofstream(root / "profile" / "Preferences") << "{}";
           ASSERT_TRUE(storage::cas::SnapshotStore(*cas, db).create_snapshot("p1", root / "profile", ""));
         }
         fs::resize_file(root / "brindlecrest.db", 0);
       },
       "is empty, but the chunk store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = temp / c.name;
    fs::create_directories(root / "profile");
    c.make(root);
    const std::string before = file_bytes(root / "brindlecrest.db");

    Process app(headless(root));
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 1);
    const std::string said = app.errors();
    EXPECT_NE(said.find("The database file " + (root / "brindlecrest.db").string() + " "), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(file_bytes(root / "brindlecrest.db"), before);
  }
}

#ifdef BC_MCP_EXE
// The tool server run on `data` with these lines on its standard input, until it ends at their
// end; its exit status.
int run_tool_server(const std::filesystem::path& data, const std::vector<std::string>& lines) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("BRINDLECREST_DATA_DIR", data.c_str(), 1);
    ::execl(BC_MCP_EXE, BC_MCP_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  for (const auto& line : lines) {
    const std::string text = line + "\n";
    (void)!::write(in[1], text.data(), text.size());
  }
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What either program makes in the data folder (the folder itself, the database, logs, macros,
// the chunk store, staging, artifacts, keys, a bug report) is its owner's alone, whichever makes
// it first, even under a mask that would leave it readable to all: the desktop makes the folder,
// the tool server the first macro, the desktop the next one.
TEST_F(DesktopE2e, EveryFolderAndFileEitherProgramMakesIsTheOwnersAlone) {
  const mode_t mask = ::umask(022);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{mask};
  const auto data = temp / "data";
  // Runs the desktop on the folder, makes the calls, and asks it to exit.
  auto desktop = [&](const std::vector<std::pair<std::string, std::string>>& calls) {
    Process app(headless(data));
    const auto address = start(app);
    ASSERT_TRUE(address) << app.errors();
    const auto port = port_of(*address);
    auto client = BridgeClient::connect(
        {port, "/bridge?token=" + token_of(*address), "http://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(client);
    std::uint64_t id = 0;
    for (const auto& [command, args] : calls) {
      auto reply = (*client)->invoke(++id, command, args);
      ASSERT_TRUE(reply) << command;
      EXPECT_EQ(reply->get_bool("ok"), true) << core::json::write_compact(*reply);
    }
    (*client)->send(R"({"kind":"exit"})");
    client->reset();
    EXPECT_EQ(app.wait(std::chrono::seconds(30)), 0) << app.errors();
  };
  desktop({});
  ASSERT_EQ(
      run_tool_server(
          data,
          {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"brindlecrest_macro_save","arguments":{"sequence":{"id":"from_mcp","name":"M","actions":[]}}}})"}),
      0);
  desktop({{"save_macro_sequence", R"({"sequence":{"id":"from_desktop","name":"D","profile_id":"","actions":[]}})"},
           {"export_bug_report", "{}"}});

  namespace fs = std::filesystem;
  for (const char* entry : {"macros/from_mcp.json", "macros/from_desktop.json", "logs/mcp", "bug_reports", "staging",
                            "artifacts", "ssh", "cas", "brindlecrest.db"})
    EXPECT_TRUE(fs::exists(data / entry)) << entry;
  auto check = [&](const fs::path& p) {
    const auto st = fs::symlink_status(p);
    const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::all);
    if (fs::is_directory(st)) EXPECT_EQ(mode, 0700u) << p;
    else if (fs::is_regular_file(st) || fs::is_socket(st)) EXPECT_EQ(mode, 0600u) << p;
  };
  check(data);
  for (const auto& e : fs::recursive_directory_iterator(data)) check(e.path());
}
#endif

TEST_F(DesktopE2e, AWrongFlagPrintsTheUsageAndExitsWithTwo) {
  Process app({"--headles"});
  EXPECT_EQ(app.wait(std::chrono::seconds(30)), 2);
  const auto errors = app.errors();
  EXPECT_NE(errors.find("unknown option '--headles'"), std::string::npos) << errors;
  EXPECT_NE(errors.find("usage: brindlecrest"), std::string::npos) << errors;

  Process version({"--version"});
  EXPECT_TRUE(version.line_with("Brindlecrest 0."));
  EXPECT_EQ(version.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace brindlecrest::desktop
