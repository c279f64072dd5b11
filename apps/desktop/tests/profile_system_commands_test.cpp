// The profile, settings, system and cluster commands called through the dispatcher on a state
// over a temp data folder: arguments as the front end sends them, replies as it reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/secrets.hpp"
#include "call_support.hpp"
#include "core/async/runtime.hpp"
#include "core/json/value.hpp"
#include "core/log/capture.hpp"
#include "core/log/log_files.hpp"
#include "core/text.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "storage/database.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop {
namespace {

// `Folder` holds the data folder: a plain temporary folder, or one on a small disk of its own.
template <class Folder>
class CommandsOn : public ::testing::Test {
 protected:
  ~CommandsOn() override {
    runtime.shutdown();
    state.reset();
  }

  std::shared_ptr<AppState> make_state() {
    (void)app::install_secret_codec();  // as start-up does before the state is built
    auto s = AppState::create(dir.path());
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return s ? *s : nullptr;
  }

  // The answer's JSON; `ok` says whether it was a reply or a rejection.
  ipc::Answer call(const std::string& command, const std::string& args = "{}") {
    testing::Answers answers;
    EXPECT_TRUE(dispatcher.invoke(answers.call(command, args))) << command;
    EXPECT_EQ(answers.wait_for(1), 1u) << command;
    return answers.only();
  }
  core::json::Value reply(const std::string& command, const std::string& args = "{}") {
    auto a = call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.json;
    auto v = core::json::parse(a.json);
    return v ? *v : core::json::Value();
  }
  std::string error(const std::string& command, const std::string& args) {
    auto a = call(command, args);
    EXPECT_FALSE(a.ok) << command << ": " << a.json;
    return a.json;
  }

  Folder dir;
  std::shared_ptr<AppState> state = make_state();
  core::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  ipc::Dispatcher dispatcher{commands::command_table(), ipc::CommandContext{shared_services(state), nullptr, "main", &runtime}};
};

using Commands = CommandsOn<brindlecrest::testing::TempDir>;

// A temporary folder with a file system of 32 MB mounted on it, which a test can fill. Mounting
// needs root; without it the folder is plain and `mounted` false.
class SmallDisk {
 public:
  SmallDisk() {
    mounted = ::geteuid() == 0 && ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m") == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::filesystem::path& path() const { return dir.path(); }

  brindlecrest::testing::TempDir dir;
  bool mounted = false;
};

// Writes `file` until the disk has no room left; false when it never got full.
bool fill_disk(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string block(64 * 1024, 'x');
  bool full = false;
  for (int i = 0; i < 100000 && !full; ++i) {
    if (::write(fd, block.data(), block.size()) < 0) full = errno == ENOSPC;
  }
  // The last partial block: byte by byte until nothing fits.
  while (full && ::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
  return full;
}

using FullDisk = CommandsOn<SmallDisk>;

TEST_F(FullDisk, DeletingProfilesMakesRoomAndLackOfSpaceHasItsOwnCode) {
  if (!dir.mounted) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_NE(state, nullptr);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(reply("create_profile", R"({"req":{"name":"P)" + std::to_string(i) + R"("}})").find("id")->string());
  // The browser's data of one of them, which deleting it frees.
  const auto data = dir.path() / "persistent_profiles" / ids[0] / "Default";
  std::filesystem::create_directories(data);
  std::ofstream(data / "History") << std::string(4 * 1024 * 1024, 'h');
  ASSERT_TRUE(fill_disk(dir.path() / "someone else's file"));

  // Writes go on while the database has room of its own; the first refused is refused for space.
  std::string refused;
  for (int i = 0; i < 2000 && refused.empty(); ++i) {
    auto a = call("create_profile", R"({"req":{"name":"More )" + std::to_string(i) + R"("}})");
    if (a.ok) ids.push_back(core::json::parse(a.json)->find("id")->string());
    else refused = a.json;
  }
  ASSERT_FALSE(refused.empty()) << "the database never ran out of room";
  auto refusal = core::json::parse(refused);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->find("code")->string(), "DiskFull") << refused;
  EXPECT_TRUE(refusal->find("details")->string().starts_with("There is no free space left on the disk.")) << refused;

  std::string list = "[";
  for (const auto& id : ids) list += (list.size() > 1 ? ",\"" : "\"") + id + "\"";
  list += "]";
  EXPECT_EQ(reply("delete_profiles", R"({"profileIds":)" + list + "}").as_u64(), ids.size());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "persistent_profiles" / ids[0]));
  EXPECT_EQ(reply("list_profiles", R"({"query":{"page":1,"limit":10,"search":null,"group_filter":null,"status_filter":null}})")
                .find("total")
                ->as_u64(),
            0u);
  // The room made is the user's again.
  EXPECT_TRUE(call("create_profile", R"({"req":{"name":"After"}})").ok);
}

// Rows of `table` whose `column` is `value`, read from the state's own database.
std::int64_t rows_where(const storage::Database& db, const std::string& table, const std::string& column,
                        const std::string& value) {
  auto conn = db.connection();
  if (!conn) return -1;
  auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM " + table + " WHERE " + column + " = ?1");
  if (!stmt) return -1;
  auto n = storage::query_one_with(*stmt, storage::one_int, value);
  return n ? *n : -1;
}

// Chunk files and packs in the chunk store.
std::size_t stored_chunk_files(const std::filesystem::path& cas) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(cas, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (it->is_regular_file() && (it->path().extension() == ".zst" || it->path().extension() == ".pack")) ++n;
  return n;
}

// A profile whose browser data, which does not compress, was saved twice as a close saves it
// and then removed with its folder, as the close removes it; its snapshots' ids.
std::vector<std::string> saved_twice(AppState& state, const std::filesystem::path& root, const std::string& id) {
  const auto browser_data = root / "staging" / id / "Default";
  std::filesystem::create_directories(browser_data);
  std::mt19937_64 random(7);
  for (int f = 0; f < 3; ++f) {
    std::string bytes(1024 * 1024, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(browser_data / ("History" + std::to_string(f)), std::ios::binary) << bytes;
  }
  std::vector<std::string> snapshots;
  for (int i = 0; i < 2; ++i) {
    auto made = state.snapshots()->create_snapshot(id, root / "staging" / id, "closed", core::async::CancellationToken(), {});
    EXPECT_TRUE(made) << made.error().display();
    if (made) snapshots.push_back(made->snapshot_id);
  }
  std::filesystem::remove_all(root / "staging" / id);
  return snapshots;
}

// Whether the disk fills before the delete or between the delete and the clean-up, a delete that
// answers ok leaves no row, snapshot or manifest that keeps the profile's chunks, and a clean-up
// with no grace takes every one of them and gives the room back.
TEST_F(FullDisk, DeletedProfilesLeaveNothingThatKeepsTheirChunksAndTheCleanUpFreesThem) {
  if (!dir.mounted) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_NE(state, nullptr);
  const auto& db = state->services().db;
  const std::string kept = reply("create_profile", R"({"req":{"name":"Kept"}})").find("id")->string();
  for (const bool full_before_delete : {true, false}) {
    SCOPED_TRACE(full_before_delete ? "full before the delete" : "full after the delete");
    const auto filler = dir.path() / "someone else's file";
    const std::string id =
        reply("create_profile", R"({"req":{"name":"Saved )" + std::to_string(full_before_delete) + R"("}})")
            .find("id")
            ->string();
    const auto snapshots = saved_twice(*state, dir.path(), id);
    ASSERT_EQ(rows_where(db, "snapshots", "profile_id", id), 2);
    ASSERT_GT(stored_chunk_files(dir.path() / "cas"), 0u);
    if (full_before_delete) ASSERT_TRUE(fill_disk(filler));

    EXPECT_EQ(reply("delete_profiles", R"({"profileIds":[")" + id + R"("]})").as_u64(), 1u);
    EXPECT_EQ(rows_where(db, "profiles", "id", id), 0);
    EXPECT_EQ(rows_where(db, "snapshots", "profile_id", id), 0);
    for (const auto& s : snapshots) EXPECT_EQ(rows_where(db, "snapshot_manifests", "snapshot_id", s), 0);
    if (!full_before_delete) ASSERT_TRUE(fill_disk(filler));

    const auto report = reply("cmd_gc_cas_storage", R"({"dryRun":false,"gracePeriodMins":0})");
    EXPECT_EQ(report.find("active_chunks")->as_u64(), 0u) << core::json::write_compact(report);
    EXPECT_GT(report.find("reclaimed_chunks")->as_u64(), 0u) << core::json::write_compact(report);
    EXPECT_GE(report.find("reclaimed_bytes")->as_u64(), 3u * 1024 * 1024) << core::json::write_compact(report);
    EXPECT_EQ(stored_chunk_files(dir.path() / "cas"), 0u);
    EXPECT_EQ(reply("cmd_get_cas_stats").find("total_chunks")->as_u64(), 0u);
    // The other profile is untouched, and the room is the user's again.
    EXPECT_EQ(reply("get_profile", R"({"profileId":")" + kept + R"("})").find("name")->string(), "Kept");
    EXPECT_TRUE(call("create_profile", R"({"req":{"name":"After )" + std::to_string(full_before_delete) + R"("}})").ok);
    std::filesystem::remove(filler);
  }
}

TEST_F(FullDisk, ImportedProfilesThatNeverRanAreDeletedOnAFullDisk) {
  if (!dir.mounted) GTEST_SKIP() << "mounting a small file system needs root";
  ASSERT_NE(state, nullptr);
  std::string rows = "[";
  for (int i = 0; i < 500; ++i)
    rows += (i ? "," : "") + fmt::format(R"({{"name":"Imported {}","proxy_str":"u:p@10.0.{}.{}:8080","notes":"{}"}})",
                                         i, i / 250, i % 250, std::string(200, 'n'));
  rows += "]";
  ASSERT_EQ(reply("batch_import_profiles", R"({"rows":)" + rows + "}").find("total_imported")->as_u64(), 500u);
  const auto page = reply("list_profiles", R"({"query":{"page":1,"limit":500,"search":null,"group_filter":null,"status_filter":null}})");
  std::string ids = "[";
  for (const auto& p : page.find("items")->array_items()) ids += (ids.size() > 1 ? ",\"" : "\"") + p.find("id")->string() + "\"";
  ids += "]";
  ASSERT_TRUE(fill_disk(dir.path() / "someone else's file"));

  const auto deleted = call("delete_profiles", R"({"profileIds":)" + ids + "}");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(core::json::parse(deleted.json)->as_u64(), 500u);
  EXPECT_EQ(reply("list_profiles", R"({"query":{"page":1,"limit":10,"search":null,"group_filter":null,"status_filter":null}})")
                .find("total")
                ->as_u64(),
            0u);
}

TEST_F(Commands, ProfilesAreMadeListedChangedExportedAndDeleted) {
  auto made = reply("create_profile", R"({"req":{"name":"Shop","group_name":"g","os_platform":"Linux",
      "proxy":{"protocol":"http","host":"10.0.0.1","port":3128,"username":"u","password":"secret"}}})");
  const std::string id = made.find("id")->string();
  EXPECT_EQ(made.find("status")->string(), "IDLE");
  EXPECT_NE(made.find("user_agent")->string().find("Linux"), std::string::npos);

  auto page = reply("list_profiles",
                    R"({"query":{"page":1,"limit":10,"search":"sho","group_filter":null,"status_filter":null}})");
  EXPECT_EQ(page.find("total")->as_u64(), 1u);
  EXPECT_EQ(reply("get_profile", R"({"profileId":")" + id + R"("})").find("name")->string(), "Shop");

  auto changed = reply("update_profile", R"({"req":{"id":")" + id + R"(","name":"Shop 2","tags":["a"]}})");
  EXPECT_EQ(changed.find("name")->string(), "Shop 2");
  ASSERT_NE(changed.find("proxy"), nullptr);
  EXPECT_TRUE(changed.find("proxy")->is_null());  // left out: cleared

  auto csv = reply("export_profiles_csv", R"({"profileIds":null})");
  EXPECT_TRUE(csv.string().starts_with("id,name,group_name,proxy,os_platform,user_agent,tags,notes,status,start_url\r\n"));

  EXPECT_NE(error("batch_assign_group", R"({"profileIds":["nope"],"groupName":"x"})")
                .find(R"("details":"Cannot assign group to profile 'nope')"),
            std::string::npos);
  EXPECT_EQ(error("batch_clone_profiles", R"({"req":{"source_profile_ids":[],"copies_per_profile":1,
      "randomize_fingerprint":false,"clone_cookies":false}})"),
            R"({"code":"InvalidInput","details":"No source profile IDs provided"})");
  auto cloned = reply("batch_clone_profiles",
                      R"({"req":{"source_profile_ids":[")" + id +
                          R"("],"copies_per_profile":2,"randomize_fingerprint":true,"clone_cookies":false}})");
  EXPECT_EQ(cloned.find("total_cloned")->as_u64(), 2u);

  auto imported = reply("batch_import_profiles", R"({"rows":[{"name":"Imp","proxy_str":"1.2.3.4:8080"},{"name":""}]})");
  EXPECT_EQ(imported.find("total_imported")->as_u64(), 1u);
  EXPECT_EQ(imported.find("failed")->as_u64(), 1u);

  EXPECT_EQ(reply("delete_profiles", R"({"profileIds":[")" + id + R"("]})").as_u64(), 1u);
  EXPECT_EQ(error("get_profile", R"({"profileId":")" + id + R"("})").find(R"("code":"NotFound")"), 1u);
  EXPECT_EQ(error("focus_profile_window", R"({"profileId":"idle"})"),
            R"({"code":"NotFound","details":"Browser process has exited for profile idle"})");
  EXPECT_EQ(reply("tile_browser_windows", R"({"profileIds":["idle"]})").as_u64(), 0u);
}

TEST_F(Commands, WorkbooksComeAsBase64TextAndBadOnesAreNamed) {
  EXPECT_EQ(
      error("parse_xlsx_table", R"({"fileBytes":")" + core::base64_encode(std::string_view("plain text")) + R"("})"),
      R"({"code":"InvalidInput","details":"not a readable .xlsx file: the file is not a zip archive"})");
  // The old form, an array of numbers, is an argument of the wrong type.
  EXPECT_NE(error("parse_xlsx_table", R"({"fileBytes":[80,75,3,4]})").find("invalid args `fileBytes`"),
            std::string::npos);
}

TEST_F(Commands, SettingsTelemetryTrayAndTheSafetyCheck) {
  core::log::ScopedLogFiles files(dir.path() / "logs");
  auto settings = reply("cmd_get_app_settings");
  EXPECT_EQ(settings.find("max_active_browsers")->as_u64(), 50u);
  std::string text = core::json::write_compact(settings);
  const auto at = text.find("\"max_active_browsers\":50");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(error("cmd_save_app_settings",
                  R"({"settings":)" + std::string(text).replace(at, 24, "\"max_active_browsers\":0") + "}"),
            R"({"code":"InvalidInput","details":"Maximum active browsers must be at least 1"})");
  reply("cmd_save_app_settings",
        R"({"settings":)" + std::string(text).replace(at, 24, "\"max_active_browsers\":7") + "}");
  EXPECT_EQ(reply("cmd_get_app_settings").find("max_active_browsers")->as_u64(), 7u);
  EXPECT_EQ(state->services().admission->controller.metrics_snapshot("n", 7, 0, 0).can_admit, false);  // in force at once

  EXPECT_FALSE(reply("get_telemetry_consent").find("decided")->bool_value());
  auto consent = reply("set_telemetry_consent", R"({"crashReports":true,"usageAnalytics":false})");
  EXPECT_TRUE(consent.find("crash_reports")->bool_value());
  reply("log_client_error", R"({"payload":{"timestamp":"t","error_name":"TypeError","message":"boom"}})");
  EXPECT_EQ(reply("get_pending_telemetry", R"({"limit":10})").find("total")->as_u64(), 1u);
  EXPECT_EQ(reply("delete_telemetry_data").find("install_id")->string().size(), 36u);

  EXPECT_EQ(
      error("set_tray_labels", R"({"labels":{"open":" ","status_idle":"a","status_running":"b","issues_summary":"c",
      "issue_workflow_failed":"d","issue_profile_start_failed":"e","stop_all":"f","quit":"g","quit_running":"h"}})"),
      R"({"code":"InvalidInput","details":"Tray label `open` is empty"})");
  EXPECT_EQ(reply("check_action_allowed", R"({"action":"DeleteProfile","target":null})").find("allowed")->bool_value(),
            true);
  EXPECT_EQ(error("set_ui_zoom", R"({"factor":3})"),
            R"({"code":"InvalidInput","details":"Zoom factor must be between 0.5 and 2.0"})");
  EXPECT_EQ(reply("cmd_get_cas_stats").find("total_chunks")->as_u64(), 0u);
  EXPECT_TRUE(reply("cmd_gc_cas_storage", R"({"dryRun":true,"gracePeriodMins":60})").find("dry_run")->bool_value());
  reply("log_client_console", R"({"lines":["hello"]})");
  EXPECT_TRUE(reply("get_recent_logs", R"({"limit":5})").is_array());
  EXPECT_NE(reply("export_bug_report").string().find("brindlecrest-bugreport-"), std::string::npos);
}

// The front end's own log lines through the dispatcher: its error as the error log's record, its
// console lines in console.log, and the whole application log for a limit of 0.
TEST_F(Commands, TheFrontEndsErrorsConsoleLinesAndTheWholeLogThroughTheDispatcher) {
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  {
    std::ofstream app(logs / "app.log");
    for (int i = 1; i <= 250; ++i) app << "line " << i << "\n";
  }
  {
    core::log::ScopedLogFiles files(logs);
    reply("log_client_error", R"({"payload":{"timestamp":"t","error_name":"RangeError","message":"too far",
        "stack":"at g","component_stack":null,"action_context":"ReactErrorBoundary"}})");
    reply("log_client_console", R"({"lines":["[t] [WARN] careful","[t] [LOG] done"]})");
  }
  const auto errors = core::log::latest_log_file(logs, "errors.jsonl");
  ASSERT_TRUE(errors && *errors);
  EXPECT_EQ(brindlecrest::testing::read_text((*errors)->path),
            R"({"timestamp":"t","subsystem":"FRONTEND","level":"ERROR","error_message":"too far",)"
            R"("error_name":"RangeError","stack_trace":"at g","context":{"component_stack":null,)"
            R"("action":"ReactErrorBoundary"}})"
            "\n");
  EXPECT_EQ(brindlecrest::testing::read_text(logs / "console.log"), "[t] [WARN] careful\n[t] [LOG] done\n");
  const auto all = reply("get_recent_logs", R"({"limit":0})");
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.array_items().size(), 250u);
  EXPECT_EQ(all.array_items().front().string(), "line 1");
  EXPECT_EQ(reply("get_recent_logs", R"({"limit":2})").array_items().size(), 2u);
}

TEST_F(Commands, TrayTextsBringTheInterfaceLanguageAndAFailedStartIsATrayIssue) {
  const std::string labels = R"({"open":"Mở","status_idle":"a","status_running":"b","issues_summary":"c",
      "issue_workflow_failed":"d","issue_profile_start_failed":"e","stop_all":"f","quit":"g","quit_running":"h"})";
  reply("set_tray_labels", R"({"labels":)" + labels + "}");
  EXPECT_EQ(state->interface_language(), "") << "a front end that names no language changes nothing";
  reply("set_tray_labels", R"({"labels":)" + labels + R"(,"language":"vi"})");
  EXPECT_EQ(state->interface_language(), "vi");
  EXPECT_EQ(state->tray_state()->labels_snapshot().open, "Mở");

  EXPECT_NE(error("start_profile", R"({"profileId":"nobody","mode":"chrome"})").find("NotFound"), std::string::npos);
  const auto issues = state->tray_state()->issues_snapshot();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].kind, dto::TrayIssueKind::ProfileStartFailed);
  EXPECT_NE(issues[0].detail.find("nobody"), std::string::npos) << issues[0].detail;
}

TEST_F(Commands, ClusterNodesNeedAPinnedKeyAndHostsAreChecked) {
  EXPECT_EQ(error("probe_host_key", R"({"host":"-oProxyCommand=sh","sshPort":22})"),
            R"({"code":"InvalidInput","details":"Invalid SSH host '-oProxyCommand=sh'"})");
  const std::string fp = "SHA256:" + std::string(43, 'A');
  EXPECT_EQ(error("confirm_host_key", R"({"host":"10.0.0.9","sshPort":22,"fingerprint":")" + fp + R"("})"),
            R"({"code":"InvalidInput","details":"The host key of 10.0.0.9:22 has not been probed"})");
  EXPECT_EQ(error("add_cluster_node", R"({"host":"10.0.0.9","sshPort":22,"sshUser":"root","keyPath":"/k","alias":null,
      "hostKeyFingerprint":")" + fp + R"("})"),
            R"({"code":"InvalidInput","details":"The host key of 10.0.0.9:22 is not pinned; confirm it first"})");
  ASSERT_TRUE(state->known_hosts()->pin("10.0.0.9", 22, fp));
  auto node = reply("add_cluster_node", R"({"host":"10.0.0.9","sshPort":22,"sshUser":"root","keyPath":"/k","alias":null,
      "hostKeyFingerprint":")" + fp + R"("})");
  EXPECT_EQ(node.find("tunnel_status")->string(), "NOT_CONNECTED");
  EXPECT_EQ(reply("list_cluster_nodes").array_items().size(), 1u);
  EXPECT_TRUE(reply("remove_cluster_node", R"({"nodeId":")" + node.find("id")->string() + R"("})").bool_value());
  EXPECT_EQ(error("remove_cluster_node", R"({"nodeId":"gone"})"),
            R"({"code":"NotFound","details":"Cluster node gone not found"})");
}

}  // namespace
}  // namespace brindlecrest::desktop
