#include "desktop/commands/table.hpp"

namespace brindlecrest::desktop::commands {

std::string snake_case_of(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<CommandDescription> describe_commands(std::span<const ipc::CommandEntry* const> table) {
  std::vector<CommandDescription> out;
  out.reserve(table.size());
  for (const auto* e : table) {
    CommandDescription d;
    d.name = std::string(e->name);
    d.asynchronous = e->mode != ipc::Mode::Inline;
    for (const auto& a : e->args) d.arguments.push_back({snake_case_of(a.key), std::string(a.key), a.type_name()});
    d.reply = e->reply_type();
    d.documentation = std::string(e->doc);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace brindlecrest::desktop::commands
