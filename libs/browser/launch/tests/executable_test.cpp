#include "browser/launch/executable.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace brindlecrest::browser::launch {
namespace {
namespace fs = std::filesystem;
using brindlecrest::testing::TempDir;

void make_exe(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  ::chmod(p.c_str(), 0755);
}

SearchEnvironment env_of(std::map<std::string, std::string> vars, fs::path root) {
  SearchEnvironment env;
  env.root = std::move(root);
  env.getenv = [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

TEST(FindBrowserExecutable, ConfiguredValuesDecideAndNeverFallBack) {
  TempDir t;
  make_exe(t / "root/usr/lib/chromium/chromium");
  make_exe(t / "bin/mybrowser");
  const auto root = t / "root";

  // Blank BRINDLECREST_CHROME_BIN is skipped; CHROME_BIN as a bare name is found on PATH.
  auto r =
      find_browser_executable(std::nullopt, env_of({{"BRINDLECREST_CHROME_BIN", "  \t"},
                                                    {"CHROME_BIN", " mybrowser "},
                                                    {"PATH", (t / "nothing").string() + ":" + (t / "bin").string()}},
                                                   root));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, t / "bin/mybrowser");

  // A missing configured path fails even though a known location exists.
  r = find_browser_executable(std::nullopt, env_of({{"BRINDLECREST_CHROME_BIN", (t / "gone").string()}}, root));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Browser launch or process error: Chromium executable path does not exist: " + (t / "gone").string());

  // A bare name not on PATH is named as given.
  r = find_browser_executable(std::nullopt, env_of({{"CHROME_BIN", "nosuch"}, {"PATH", (t / "bin").string()}}, root));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Chromium executable path does not exist: nosuch");

  // An explicit directory is not a file.
  r = find_browser_executable(t / "bin", env_of({}, root));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Chromium executable path is not a file: " + (t / "bin").string());

  // An explicit bare name goes through PATH; the explicit path beats the environment.
  r = find_browser_executable(fs::path("mybrowser"),
                              env_of({{"PATH", (t / "bin").string()}, {"BRINDLECREST_CHROME_BIN", "/x"}}, root));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, t / "bin/mybrowser");

  // Nothing configured: the known install folder.
  r = find_browser_executable(std::nullopt, env_of({}, root));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root / "usr/lib/chromium/chromium");
}

TEST(FindBrowserExecutable, KnownLocationsFollowPreferenceOrder) {
  struct Case {
    std::vector<std::string> installed;  // relative to the temp root
    std::string expected;
  };
  const Case cases[] = {
      {{"root/opt/google/chrome/chrome", "root/opt/microsoft/msedge/msedge"}, "root/opt/google/chrome/chrome"},
      {{"root/opt/brave.com/brave/brave", "root/opt/microsoft/msedge/msedge"}, "root/opt/brave.com/brave/brave"},
      {{"home/.local/share/Brindlecrest/browser/current/chrome", "root/opt/brave.com/brave/brave"},
       "home/.local/share/Brindlecrest/browser/current/chrome"},
      {{"home/.local/share/Brindlecrest/browser/chrome/131/chrome-linux64/chrome", "root/usr/lib/chromium/chromium"},
       "home/.local/share/Brindlecrest/browser/chrome/131/chrome-linux64/chrome"},
      {{"home/.local/share/Brindlecrest/browser/current/chrome", "root/opt/google/chrome/chrome"},
       "root/opt/google/chrome/chrome"},
      {{"pathdir/chromium", "root/opt/microsoft/msedge/msedge"}, "pathdir/chromium"},
      {{"root/usr/lib/chromium/chromium", "pathdir/chromium"}, "root/usr/lib/chromium/chromium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir t;
    for (const auto& rel : c.installed) make_exe(t / rel);
    const auto env = env_of({{"HOME", (t / "home").string()}, {"PATH", (t / "pathdir").string()}}, t / "root");
    auto r = find_browser_executable(std::nullopt, env);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, t / c.expected);
  }
  TempDir empty;
  auto none = find_browser_executable(std::nullopt, env_of({{"PATH", (empty / "x").string()}}, empty / "root"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Chromium executable not found");
}

TEST(InstalledBrowserVersion, ReadsVersionEntriesBesideExecutable) {
  struct Case {
    std::vector<std::string> dirs, files;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"120.0.6099.130"}, {"121.0.6167.85.manifest"}, "121.0.6167.85"},
      {{"120.0.6099.130"}, {"121.0.6167.85.manifest", "new_chrome.exe"}, "120.0.6099.130"},
      {{"9.0.0.0", "10.0.0.0"}, {}, "10.0.0.0"},
      {{"1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.x"}, {".manifest"}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.value_or("absent"));
    TempDir t;
    make_exe(t / "chrome");
    for (const auto& d : c.dirs) fs::create_directories(t / d);
    for (const auto& f : c.files) std::ofstream(t / f) << "";
    const auto v = installed_browser_version(t / "chrome");
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) {
      EXPECT_EQ(v->full_version, *c.expected);
    }
  }
  EXPECT_FALSE(installed_browser_version("chrome"));
}

}  // namespace
}  // namespace brindlecrest::browser::launch
