/*
 * Resolves a command name to its table entry and starts that entry. The constructor sorts a copy
 * of the entry pointers by name length and then bytes, and find does a binary search over that
 * copy, so both must use the same ordering. invoke looks the name up first and only then hands the
 * call over. The free functions build the errors and texts that surround a call.
 */
#include "desktop/ipc/dispatcher.hpp"

#include <algorithm>
#include <cassert>

#include "desktop/ipc/error_map.hpp"

namespace brindlecrest::desktop::ipc {

namespace {

// Compares lengths first and bytes only on a tie, so "stop" comes before "abort". This is not
// alphabetical order.
bool before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

core::async::Semaphore& large_payload_reads() {
  // Enough to keep a few large calls moving; the rest of the blocking pool stays for the
  // database and the files.
  static core::async::Semaphore reads(2);
  return reads;
}

dto::AppErrorDto join_failed(const core::async::JoinError& error) { return from_join_error(error); }

dto::AppErrorDto not_available(std::string_view command) {
  return dto::AppErrorDto::internal("The command `" + std::string(command) + "` is not available in this build")
      .with_reason(dto::AppErrorReason::NotAvailable);
}

dto::AppErrorDto unreadable_arguments(std::string text) {
  return dto::AppErrorDto::invalid_input(std::move(text)).with_reason(dto::AppErrorReason::UnreadableArguments);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

dto::AppErrorDto unknown_command(std::string_view name) {
  return dto::AppErrorDto::not_found("Command " + std::string(name) + " not found");
}

Dispatcher::Dispatcher(std::span<const CommandEntry* const> table, CommandContext context)
    : table_(table), by_length_(table.begin(), table.end()), context_(std::move(context)) {
  // Sorts only the copied pointers, so table() keeps the order it was given. The entries
  // themselves are not copied and must outlive the dispatcher.
  std::sort(by_length_.begin(), by_length_.end(),
            [](const CommandEntry* a, const CommandEntry* b) { return before(a->name, b->name); });
  // Looking at neighbours is enough, because sorting has put equal names side by side. The check
  // vanishes when NDEBUG is defined.
  assert(std::adjacent_find(by_length_.begin(), by_length_.end(),
                            [](auto* a, auto* b) { return a->name == b->name; }) == by_length_.end());
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(by_length_.begin(), by_length_.end(), name,
                             [](const CommandEntry* e, std::string_view n) { return before(e->name, n); });
  // The search yields the first entry not ordered before the name, which may be a different
  // command, hence the equality test.
  if (it == by_length_.end() || (*it)->name != name) return nullptr;
  return *it;
}

bool Dispatcher::invoke(Call&& call) const {
  const CommandEntry* entry = find(call.command);
  if (!entry) {
    call.responder.disarm();
    return false;
  }
  entry->start(context_, std::move(call));
  return true;
}

}  // namespace brindlecrest::desktop::ipc
