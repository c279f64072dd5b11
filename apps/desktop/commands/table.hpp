#pragma once

// The front end's protocol: every command it may call, in declaration order, and the
// descriptions its typed bindings are generated from.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::commands {

inline constexpr std::size_t kCommandCount = 125;

std::span<const ipc::CommandEntry* const> command_table();

struct ArgumentDescription {
  std::string name;  // snake_case, as declared (`profile_id`)
  std::string key;   // the key it travels under (`profileId`)
  std::string type;  // "string", "string | null", "ProfileQuery", ...
};

struct CommandDescription {
  std::string name;
  bool asynchronous = true;                    // false for the commands that run on the calling thread
  std::vector<ArgumentDescription> arguments;  // only what the front end sends
  std::string reply;                           // the success type; every command fails with AppErrorDto
  std::string documentation;
};

std::vector<CommandDescription> describe_commands(std::span<const ipc::CommandEntry* const> table);

// profileId -> profile_id
std::string snake_case_of(std::string_view key);

}  // namespace brindlecrest::desktop::commands
