#include "browser/launch/local_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/log/capture.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// 2024-01-02 03:04:05.678901234 UTC
const auto kNow =
    std::chrono::system_clock::time_point(std::chrono::seconds(1704164645)) + std::chrono::nanoseconds(678901234);
constexpr std::string_view kStamp = "13348638245678901";

TEST(BrowserTimeValue, CountsMicrosecondsSince1601) {
  EXPECT_EQ(browser_time_value(kNow), 13348638245678901u);
  EXPECT_EQ(browser_time_value(std::chrono::system_clock::time_point{}), 11644473600000000u);
  EXPECT_FALSE(browser_time_value(std::chrono::system_clock::time_point(std::chrono::seconds(-1))));
}

// The profile's own Do Not Track preference is the identity's; the rest of the file stays, and a
// file of an unexpected shape or a folder name that leads elsewhere is left alone.
TEST(SeedDoNotTrack, SetsThePreferenceInTheProfilesFolder) {
  struct Case {
    const char* name;
    const char* folder;
    std::optional<std::string> before;  // of Default/Preferences
    bool enabled;
    bool want_result;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"new profile", "Default", std::nullopt, true, true, R"({"enable_do_not_track":true})"},
      {"other members stay", "Default", R"({"zoom":{"x":1},"enable_do_not_track":true})", false, true,
       R"({"enable_do_not_track":false,"zoom":{"x":1}})"},
      {"already so: untouched", "Default", "{ \"enable_do_not_track\": true }", true, true,
       "{ \"enable_do_not_track\": true }"},
      {"not an object", "Default", "[1]", true, false, "[1]"},
      {"not JSON", "Default", "{", true, false, "{"},
      {"a named folder", "Profile 2", std::nullopt, true, true, std::nullopt},
      {"a folder outside", "../Default", std::nullopt, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path file = t / "Default" / "Preferences";
    if (c.before) {
      fs::create_directories(t / "Default");
      write(file, *c.before);
    }
    auto r = seed_do_not_track(t.path(), c.folder, c.enabled);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want_result);
    if (c.after) {
      EXPECT_EQ(read_file(file), *c.after);
    } else if (c.want_result) {
      EXPECT_EQ(read_file(t / c.folder / "Preferences"), R"({"enable_do_not_track":true})");
    } else {
      EXPECT_FALSE(fs::exists(t.path().parent_path() / "Default" / "Preferences"));
    }
  }
}

TEST(SeedOsPasswordCheck, WritesSortedCompactDocument) {
  TempDir t;
  auto r = seed_os_password_check(t.path(), kNow);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(t / "Local State"),
            "{\"password_manager\":{\"os_password_blank\":false,\"os_password_last_changed\":\"" + std::string(kStamp) +
                "\"}}");

  // Existing members keep their values, keys come out sorted, an old stamp is replaced.
  write(t / "Local State",
        "{ \"zeta\": [1, 2.5, \"x\"],\n \"password_manager\": {\"os_password_last_changed\": \"1\", "
        "\"b\": null, \"os_password_blank\": false}, \"alpha\": {\"y\": 1, \"x\": true} }");
  r = seed_os_password_check(t.path(), kNow);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_file(t / "Local State"),
            "{\"alpha\":{\"x\":true,\"y\":1},\"password_manager\":{\"b\":null,\"os_password_blank\":false,"
            "\"os_password_last_changed\":\"" +
                std::string(kStamp) + "\"},\"zeta\":[1,2.5,\"x\"]}");
  EXPECT_FALSE(fs::exists(t / "Local State.brindlecrest-tmp"));
  // It holds the key that seals the profile's cookies and passwords: the owner's alone, as the
  // browser keeps it.
  EXPECT_EQ(fs::status(t / "Local State").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SeedOsPasswordCheck, LeavesUnexpectedShapesByteForByte) {
  const std::string kCases[] = {
      "{\"password_manager\": {\"os_password_blank\": true}}",
      "[1, 2]",
      "not json {",
      "{\"password_manager\": \"text\"}",
  };
  for (const auto& text : kCases) {
    SCOPED_TRACE(text);
    TempDir t;
    write(t / "Local State", text);
    core::log::ScopedCapture capture(core::log::Level::kDebug, "brindlecrest_browser::launcher");
    seed_local_state(t.path());
    EXPECT_EQ(read_file(t / "Local State"), text);
    const auto events = capture.find("Seeded Chrome OS password check");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("seeded"), "false");
    EXPECT_TRUE(capture.find("Could not seed Chrome OS password check; Chrome may probe the Windows password").empty());
  }
}

TEST(SeedOsPasswordCheck, FailedWriteWarnsAndLeavesNoTemporaryFile) {
  TempDir t;
  write(t / "Local State", "{}");
  // The temporary name leads to a device that refuses every write.
  fs::create_symlink("/dev/full", t / "Local State.brindlecrest-tmp");
  core::log::ScopedCapture capture(core::log::Level::kDebug, "brindlecrest_browser::launcher");
  seed_local_state(t.path());
  EXPECT_EQ(read_file(t / "Local State"), "{}");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "Local State.brindlecrest-tmp")));
  const auto warnings = capture.find("Could not seed Chrome OS password check; Chrome may probe the Windows password");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].field("error").value_or("").find("No space left"), std::string::npos);
}

TEST(SandboxDisabled, EnvironmentDecidesWhenRecognised) {
  struct Case {
    std::optional<std::string> value;
    bool container;
    bool expected;
  };
  const Case cases[] = {
      {" Yes ", false, true}, {"1", false, true},           {"TRUE", false, true},      {"FALSE", true, false},
      {"no", true, false},    {"0", true, false},           {"on", true, true},         {"off", false, false},
      {"", true, true},       {std::nullopt, false, false}, {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(sandbox_disabled_for(c.value, c.container), c.expected);
  }
}

TEST(DetectContainer, ChecksKernelMarkersAndCgroups) {
  struct Case {
    std::map<std::string, std::string> files;
    bool expected;
  };
  const Case cases[] = {
      {{{"/proc/version", "Linux version 5.15.90.1-Microsoft-standard-WSL2"}}, true},
      {{{"/proc/version", "Linux version 6.1.0"}, {"/.dockerenv", ""}}, true},
      {{{"/run/.containerenv", ""}}, true},
      {{{"/proc/1/cgroup", "0::/system.slice/Docker-abc.scope"}}, true},
      {{{"/proc/1/cgroup", "0::/kubepods/besteffort"}}, true},
      {{{"/proc/version", "Linux version 6.1.0"}, {"/proc/1/cgroup", "0::/init.scope"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    ContainerProbe probe;
    probe.read_text = [&](const char* p) -> std::optional<std::string> {
      auto it = c.files.find(p);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    probe.exists = [&](const char* p) { return c.files.contains(p); };
    EXPECT_EQ(detect_container(probe), c.expected);
  }
  EXPECT_TRUE(is_wsl_kernel("5.10.16.3-microsoft-standard"));
  EXPECT_TRUE(is_wsl_kernel("Microsoft"));
  EXPECT_FALSE(is_wsl_kernel("6.1.0-18-amd64"));
}

}  // namespace
}  // namespace brindlecrest::browser::launch
