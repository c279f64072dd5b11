#include "desktop/cli.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brindlecrest::desktop {
namespace {

core::Result<CommandLine, UsageError> parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(CommandLine, ReadsEveryFlagInBothSpellings) {
  auto cli = parse({"--headless", "--data-dir", "/tmp/d", "--port=8123"});
  ASSERT_TRUE(cli) << cli.error().message;
  EXPECT_EQ(cli->action, CommandLine::Action::Run);
  EXPECT_TRUE(cli->headless);
  EXPECT_EQ(cli->data_dir, std::filesystem::path("/tmp/d"));
  EXPECT_EQ(cli->port, 8123);

  auto same = parse({"--data-dir=/tmp/d", "--port", "0"});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data_dir, std::filesystem::path("/tmp/d"));
  EXPECT_EQ(same->port, 0);
  EXPECT_FALSE(same->headless);
  // Without the flag, the data folder's own port is used.
  EXPECT_EQ(parse({"--headless"})->port, std::nullopt);
}

TEST(CommandLine, VersionAndHelpAreActions) {
  EXPECT_EQ(parse({"--version"})->action, CommandLine::Action::Version);
  EXPECT_EQ(parse({"--help"})->action, CommandLine::Action::Help);
  EXPECT_EQ(parse({"-h"})->action, CommandLine::Action::Help);
}

TEST(CommandLine, KeepsDeepLinksAndOtherArgumentsInOrder) {
  auto cli = parse({"\"brindlecrest://auth/callback?code=1\"", "--headless", "other"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->positional, (std::vector<std::string>{"\"brindlecrest://auth/callback?code=1\"", "other"}));
}

TEST(CommandLine, RefusesWhatDoesNotRead) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--headles"}, "unknown option '--headles'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "65536"}, "--port takes a number from 0 to 65535, not '65536'"},
      {{"--port", "-1"}, "--port takes a number from 0 to 65535, not '-1'"},
      {{"--port=80x"}, "--port takes a number from 0 to 65535, not '80x'"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"--data-dir="}, "--data-dir needs a folder"},
      {{"--headless=yes"}, "--headless takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto cli = parse(c.args);
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().message, c.message);
  }
}

}  // namespace
}  // namespace brindlecrest::desktop
