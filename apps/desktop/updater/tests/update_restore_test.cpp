#include "desktop/updater/update_restore.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/json/record.hpp"
#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::desktop::updater {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

constexpr std::uint64_t kNowMs = 1'800'000'000'000;

dto::UpdateRestorePayload payload() {
  dto::UpdateRestorePayload p;
  p.schema_version = 1;
  p.created_at_ms = kNowMs - 1000;
  p.target_version = "2.4.0";
  p.active_nav = "workflows";
  p.sub_view_json = R"({"sidebarCollapsed":false})";
  p.studio_workflow_id = "wf-1";
  p.studio_draft_json = R"({"nodes":[]})";
  p.agent_composer_text = "half a sentence";
  p.agent_workflow_name = "";
  p.reopen_profile_ids = {"p1", "p2"};
  p.reopen_profile_modes = {{"p1", "chrome"}, {"p2", "light"}};
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RestorePayload, ValidationNamesTheFirstRuleBroken) {
  using Edit = std::function<void(dto::UpdateRestorePayload&)>;
  const std::string invalid_values = "The update restore payload contains invalid values";
  const std::string bad_draft = "The update restore payload contains invalid draft data";
  struct Case {
    std::string name;
    Edit edit;
    std::optional<std::string> message;
  } cases[] = {
      {"as written by the front end", [](auto&) {}, std::nullopt},
      {"schema 2", [](auto& p) { p.schema_version = 2; }, "The update restore schema version is unsupported"},
      {"blank version", [](auto& p) { p.target_version = " \t"; },
       "The update restore payload is missing required values"},
      {"blank screen", [](auto& p) { p.active_nav = ""; }, "The update restore payload is missing required values"},
      {"empty composer and name", [](auto& p) { p.agent_composer_text.clear(); }, std::nullopt},
      {"empty workflow id", [](auto& p) { p.studio_workflow_id = ""; }, invalid_values},
      {"blank reopen id", [](auto& p) { p.reopen_profile_ids.push_back("\xE2\x80\x83"); }, invalid_values},
      {"mode in capitals", [](auto& p) { p.reopen_profile_modes["p1"] = "Chrome"; }, invalid_values},
      {"mode after a blank", [](auto& p) { p.reopen_profile_modes["p2"] = " light"; }, invalid_values},
      {"blank mode key", [](auto& p) { p.reopen_profile_modes[" "] = "light"; }, invalid_values},
      {"exactly a day old", [](auto& p) { p.created_at_ms = kNowMs - 86'400'000; }, std::nullopt},
      {"a day and a millisecond", [](auto& p) { p.created_at_ms = kNowMs - 86'400'001; },
       "The update restore payload has expired"},
      {"from the future", [](auto& p) { p.created_at_ms = kNowMs + 999'999; }, std::nullopt},
      {"empty view details", [](auto& p) { p.sub_view_json = ""; }, bad_draft},
      {"view details null", [](auto& p) { p.sub_view_json = "null"; }, std::nullopt},
      {"view details []", [](auto& p) { p.sub_view_json = " [] "; }, std::nullopt},
      {"broken draft", [](auto& p) { p.studio_draft_json = "{"; }, bad_draft},
      {"broken agent draft", [](auto& p) { p.agent_workflow_json = "[1,]"; }, bad_draft},
      {"expired beats bad draft",
       [](auto& p) {
         p.created_at_ms = 0;
         p.sub_view_json = "";
       },
       "The update restore payload has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = payload();
    c.edit(p);
    const auto got = validate_restore_payload(p, core::json::write_text(p).size(), kNowMs);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.message);
  }
}

TEST(RestorePayload, SizeIsCheckedFirstAndFiveMebibytesIsTheLastSizeAccepted) {
  auto p = payload();
  p.schema_version = 9;
  EXPECT_EQ(validate_restore_payload(p, kMaxRestoreBytes + 1, kNowMs), "The update restore payload exceeds 5 MiB");
  EXPECT_EQ(validate_restore_payload(payload(), kMaxRestoreBytes, kNowMs), std::nullopt);

  // A composer text that makes the whole text exactly the limit is written; one byte more is not.
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  auto big = payload();
  big.agent_composer_text.clear();
  big.agent_composer_text.assign(kMaxRestoreBytes - core::json::write_text(big).size(), 'x');
  ASSERT_TRUE(write_restore_state(path, big, kNowMs));
  EXPECT_EQ(fs::file_size(path), kMaxRestoreBytes);
  EXPECT_EQ(take_restore_state(path, kNowMs), big);
  big.agent_composer_text += 'x';
  auto refused = write_restore_state(path, big, kNowMs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dto::AppErrorDto::invalid_input("The update restore payload exceeds 5 MiB"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(RestoreFile, IsWrittenCompactlyAndTakenBackExactlyOnce) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  auto first = payload();
  first.active_nav = "runs";
  ASSERT_TRUE(write_restore_state(path, first, kNowMs));
  ASSERT_TRUE(write_restore_state(path, payload(), kNowMs));
  EXPECT_EQ(read_file(path),
            R"({"schema_version":1,"created_at_ms":1799999999000,"target_version":"2.4.0","active_nav":"workflows",)"
            R"("sub_view_json":"{\"sidebarCollapsed\":false}","studio_workflow_id":"wf-1",)"
            R"("studio_draft_json":"{\"nodes\":[]}","agent_composer_text":"half a sentence",)"
            R"("agent_workflow_json":null,"agent_workflow_name":"","reopen_profile_ids":["p1","p2"],)"
            R"("reopen_profile_modes":{"p1":"chrome","p2":"light"}})");
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  EXPECT_EQ(take_restore_state(path, kNowMs), payload());
  EXPECT_FALSE(fs::exists(path));
  core::log::ScopedCapture logs(Level::kInfo);
  EXPECT_EQ(take_restore_state(path, kNowMs), std::nullopt);
  EXPECT_TRUE(logs.contains(Level::kInfo, "No update restore state found"));
}

TEST(RestoreFile, AReaderNeverFindsItMissingWhileItIsReplaced) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  ASSERT_TRUE(write_restore_state(path, payload(), kNowMs));
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (::access(path.c_str(), F_OK) != 0) missing.fetch_add(1);
    }
  });
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(write_restore_state(path, payload(), kNowMs));
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
}

TEST(RestoreFile, UnusableFilesAreDroppedAndRemoved) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  const std::string good = core::json::write_text(payload());
  auto expired = payload();
  expired.created_at_ms = 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
    std::optional<std::string> reason;
  } cases[] = {
      {"text after the object", good + " x", "Ignoring unusable update restore state", "invalid payload"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "Ignoring unusable update restore state", "invalid payload"},
      {"key twice", good.substr(0, good.size() - 1) + R"(,"active_nav":"runs"})",
       "Ignoring unusable update restore state", "invalid payload"},
      {"expired", core::json::write_text(expired), "Ignoring unusable update restore state",
       "The update restore payload has expired"},
      {"not UTF-8", "{\"\xFF\"}", "Ignoring unreadable update restore state", std::nullopt},
      {"larger than the limit", good + std::string(kMaxRestoreBytes, ' '), "Ignoring unusable update restore state",
       "The update restore payload exceeds 5 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << c.bytes;
    core::log::ScopedCapture logs(Level::kWarn);
    EXPECT_EQ(take_restore_state(path, kNowMs), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    const auto found = logs.find(c.message);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field("reason"), c.reason);
  }
  // Missing nullable keys count as null; unknown keys are ignored.
  std::ofstream(path)
      << R"({"schema_version":1,"created_at_ms":1799999999000,"target_version":"v","active_nav":"agent",)"
         R"("sub_view_json":"{}","agent_composer_text":"","agent_workflow_name":"","reopen_profile_ids":[],)"
         R"("reopen_profile_modes":{},"later":true})";
  auto minimal = take_restore_state(path, kNowMs);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->studio_draft_json, std::nullopt);
}

TEST(RestoreFile, AFileThatCannotBeReadNowIsKeptForTheNextStart) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  fs::create_directories(path.parent_path());
  // A link to itself: opening fails with an error other than "not found".
  fs::create_symlink(path.filename(), path);
  core::log::ScopedCapture logs(Level::kWarn);
  EXPECT_EQ(take_restore_state(path, kNowMs), std::nullopt);
  EXPECT_TRUE(logs.contains(Level::kWarn, "Ignoring unreadable update restore state"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
}

TEST(RestoreFile, DeleteSucceedsWhenThereIsNothingToDelete) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  EXPECT_TRUE(delete_restore_state(path));
  ASSERT_TRUE(write_restore_state(path, payload(), kNowMs));
  EXPECT_TRUE(delete_restore_state(path));
  EXPECT_FALSE(fs::exists(path));
  fs::create_directories(path / "inside");
  auto failed = delete_restore_state(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "Internal");
}

TEST(RestoreFile, WriteRefusesAnInvalidPayloadWithoutTouchingTheOldFile) {
  brindlecrest::testing::TempDir tmp;
  const fs::path path = restore_file_path(tmp.path());
  ASSERT_TRUE(write_restore_state(path, payload(), kNowMs));
  auto bad = payload();
  bad.schema_version = 0;
  auto refused = write_restore_state(path, bad, kNowMs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dto::AppErrorDto::invalid_input("The update restore schema version is unsupported"));
  EXPECT_EQ(take_restore_state(path, kNowMs), payload());
}

}  // namespace
}  // namespace brindlecrest::desktop::updater
