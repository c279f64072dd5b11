/*
 * Answers identity commands from the application context at once and runs update checks on the
 * runtime's blocking pool. `answer` matches the command and either settles the responder itself or
 * moves it into `check_for_update`, whose job can settle it later. The update commands meet in
 * `Offered`: a check that finds an update records its version, and the refusal of a download or
 * install names it.
 */
#include "desktop/updater/shell_commands.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/updater/updater.hpp"

namespace brindlecrest::desktop {

namespace {

constexpr std::string_view kShellCommandsLog = "brindlecrest::shell";

// Kept in step with the branches of `answer` by hand: a new command needs an entry here and a
// branch there.
constexpr std::array<std::string_view, 8> kShellCommandNames = {
    "plugin:app|identifier",  "plugin:app|name",          "plugin:app|version",
    "plugin:resources|close", "plugin:updater|check",     "plugin:updater|download",
    "plugin:updater|download_and_install", "plugin:updater|install",
};

std::string json_string(std::string_view text) {
  std::string out;
  core::json::append_string(out, text);
  return out;
}

}  // namespace

struct ShellCommands::Offered {
  std::mutex mu;
  std::optional<std::string> version;
};

// The runtime and the context are held by reference and must outlive this object.
ShellCommands::ShellCommands(core::async::Runtime& runtime, const context::ApplicationContext& context)
    : runtime_(runtime), context_(context), offered_(std::make_shared<Offered>()) {}

std::span<const std::string_view> ShellCommands::names() { return kShellCommandNames; }

bool ShellCommands::answer(std::string_view command, std::string_view /*args*/, ipc::Responder& responder) const {
  const auto& pkg = context_.package;
  if (command == "plugin:app|version") {
    responder.resolve(json_string(std::to_string(pkg.version.major) + "." + std::to_string(pkg.version.minor) + "." +
                             std::to_string(pkg.version.patch)));
  } else if (command == "plugin:app|name") {
    responder.resolve(json_string(pkg.name));
  } else if (command == "plugin:app|identifier") {
    responder.resolve(json_string(context_.config.identifier));
  } else if (command == "plugin:resources|close") {
    // The updater here hands out no resource handles, so there is nothing to close.
    responder.resolve("null");
  } else if (command == "plugin:updater|check") {
    check_for_update(std::move(responder));
  } else if (command == "plugin:updater|download" || command == "plugin:updater|install" ||
             command == "plugin:updater|download_and_install") {
    std::optional<std::string> version;
    {
      std::lock_guard lock(offered_->mu);
      // Copied under the lock so that the refusal is built without holding it. It is empty until a
      // check has found an update.
      version = offered_->version;
    }
    responder.reject(dto::AppErrorDto::internal(updater::install_refusal(version)));
  } else {
    return false;
  }
  return true;
}

// The manifest is fetched and verified off the caller's thread.
void ShellCommands::check_for_update(ipc::Responder responder) const {
  auto settings = updater::settings_of(context_.config);
  if (!settings) {
    responder.reject(dto::AppErrorDto::internal(settings.error().display()));
    return;
  }
  // The job captures no `this`, only copies and shared pointers, so it may outlive this object.
  // The shared pointer also gives the lambda's const call operator a responder it can modify.
  auto job = [offered = offered_, running = context_.package.version, settings = std::move(*settings),
              responder = std::make_shared<ipc::Responder>(std::move(responder))] {
    auto checked = updater::check_for_update(settings, running, updater::http_fetch());
    if (!checked) {
      core::log::warn(kShellCommandsLog, "The update check failed", {{"error", checked.error().display()}});
      responder->reject(dto::AppErrorDto::internal(checked.error().display()));
      return;
    }
    if (*checked) {
      std::lock_guard lock(offered->mu);
      // Recorded before the answer goes out, so an install request sent in reaction to that answer
      // already finds the version.
      offered->version = (*checked)->version;
    }
    responder->resolve(*checked ? (*checked)->to_json() : std::string("null"));
  };
  runtime_.spawn_blocking(std::move(job)).detach();
}

}  // namespace brindlecrest::desktop
