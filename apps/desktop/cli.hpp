#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace brindlecrest::desktop {

// What the command line asks for. Arguments that are not flags are kept in order: the
// operating system hands a deep link over that way.
struct CommandLine {
  enum class Action { Run, Version, Help, ExportBindings, ExportCommands };
  Action action = Action::Run;
  bool headless = false;
  std::optional<std::filesystem::path> data_dir;
  // None: the data folder's usual port, so that what the page keeps per address (language,
  // theme) carries over a restart; 0: any free port.
  std::optional<std::uint16_t> port;
  std::vector<std::string> positional;
  std::filesystem::path bindings_file;  // ExportBindings: where the TypeScript bindings go; ExportCommands: the names
};

// A command line that does not read: the message names the offending argument.
struct UsageError {
  std::string message;
};

// `args` without the program path.
core::Result<CommandLine, UsageError> parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace brindlecrest::desktop
