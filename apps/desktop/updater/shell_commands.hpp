#pragma once

// The window shell's built-in commands that every shell answers the same way, with a window or
// without one: the application's identity, the resources the front end closes and the updater.
// A shell with a window answers that window's own commands (its title, opening links) itself.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/async/runtime.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/ipc/call.hpp"

namespace brindlecrest::desktop {

class ShellCommands {
 public:
  ShellCommands(core::async::Runtime& runtime, const context::ApplicationContext& context);

  // The commands answered here, in name order.
  static std::span<const std::string_view> names();

  // Answers one of these commands through `responder` (an update check from the blocking pool)
  // and returns true; returns false, leaving `responder` as it was, for any other command.
  bool answer(std::string_view command, std::string_view args, ipc::Responder& responder) const;

 private:
  void check_for_update(ipc::Responder responder) const;

  // The last check's find, which the refusal to install names. Shared with checks in flight.
  struct Offered;
  core::async::Runtime& runtime_;
  const context::ApplicationContext& context_;
  std::shared_ptr<Offered> offered_;
};

}  // namespace brindlecrest::desktop
