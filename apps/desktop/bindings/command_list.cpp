// The application's commands as the front end's bindings declare them, read from the command
// table itself: name, argument keys and types, reply, task or inline, doc text; in
// declaration order.

#include <vector>

#include "desktop/bindings/signatures.hpp"
#include "desktop/commands/table.hpp"

namespace brindlecrest::desktop::bindings {

namespace {

CommandDeclaration declaration_of(const ipc::CommandEntry& entry) {
  CommandDeclaration d;
  d.name = entry.name;
  d.asynchronous = entry.mode != ipc::Mode::Inline;
  d.doc = entry.doc;
  for (const auto& arg : entry.args) {
    d.keys.push_back(arg.key);
    d.arguments.push_back(arg.describe);
  }
  d.reply = entry.describe_reply;
  return d;
}

}  // namespace

std::span<const CommandDeclaration> command_declarations() {
  static const std::vector<CommandDeclaration> kCommands = [] {
    std::vector<CommandDeclaration> out;
    for (const auto* entry : commands::command_table()) out.push_back(declaration_of(*entry));
    return out;
  }();
  return kCommands;
}

}  // namespace brindlecrest::desktop::bindings
