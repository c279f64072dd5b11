#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "desktop/ipc/call.hpp"
#include "desktop/ipc/command.hpp"

namespace brindlecrest::desktop::ipc {

// Finds a command by its exact name and starts its entry. Holds no state between calls and
// takes no lock, so it may be entered again while earlier calls still run.
class Dispatcher {
 public:
  Dispatcher(std::span<const CommandEntry* const> table, CommandContext context);

  // True when `call.command` is a command: a task command has been started, an inline one has
  // run and answered. False for any other name: the call is released unanswered, and the shell
  // rejects it itself (`unknown_command`).
  bool invoke(Call&& call) const;

  // Exact bytes: no case folding, no trimming, no prefix match. Allocates nothing.
  const CommandEntry* find(std::string_view name) const;

  std::span<const CommandEntry* const> table() const { return table_; }
  const CommandContext& context() const { return context_; }

 private:
  std::span<const CommandEntry* const> table_;
  std::vector<const CommandEntry*> by_length_;  // ordered by (length, bytes)
  CommandContext context_;
};

// The error a shell answers a name outside the table with.
dto::AppErrorDto unknown_command(std::string_view name);

}  // namespace brindlecrest::desktop::ipc
