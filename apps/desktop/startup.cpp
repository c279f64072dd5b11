#include "desktop/startup.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/database_open.hpp"
#include "app/secrets.hpp"
#include "app/stray_files.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "core/log/logging.hpp"
#include "core/version.hpp"
#include "desktop/bindings/typescript.hpp"
#include "desktop/cli.hpp"
#include "desktop/services/agent/run_diagnosis.hpp"
#include "desktop/commands/runtime_commands.hpp"
#include "desktop/commands/table.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/embedded/embedded_files.hpp"
#include "desktop/events/diagnosis.hpp"
#include "desktop/events/maintenance.hpp"
#include "desktop/events/profile_status.hpp"
#include "desktop/events/run_events.hpp"
#include "desktop/events/shutdown.hpp"
#include "desktop/events/ticks.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/ipc/events.hpp"
#include "desktop/shell/auth_events.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/tool_server_runs.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/tray/indicator_tray.hpp"
#include "desktop/tray/tray_shell.hpp"
#include "desktop/dto/app_error.hpp"
#include "desktop/updater/shell_commands.hpp"
#include "desktop/updater/updater.hpp"
#include "desktop/window/gtk_window_shell.hpp"
#include "platform/app_paths.hpp"
#include "platform/memory.hpp"

namespace brindlecrest::desktop {

namespace {

constexpr std::string_view kStartupLog = "brindlecrest::startup";

platform::ResolvedDataDir data_root_of(const CommandLine& cli) {
  if (!cli.data_dir) return platform::choose_data_root(std::cerr);
  platform::ResolvedDataDir root{*cli.data_dir, platform::DataDirSource::Explicit};
  if (auto made = platform::AppPaths::ensure_data_dir(root); !made) {
    std::cerr << "Warning: " << made.error().display() << "\n";
  }
  return root;
}

// A deep link among `args` (this start's or a second start's) goes to sign-in.
void hand_deep_link_to_sign_in(const std::shared_ptr<AppState>& state,
                               const std::shared_ptr<auth::AuthEvents>& auth_events, core::async::Runtime& runtime,
                               const std::vector<std::string>& args) {
  auto link = first_deep_link(args);
  if (!link) return;
  auto handled = runtime.spawn_fn([state, auth_events, link = std::move(*link)]() {
    return state->services().auth->handle_deep_link(*state->services().pending_login, state->shutdown().stopping, *auth_events, link);
  });
  state->register_background_task(handled.abort_handle());
}

// Whether a start that finds its folder taken hands its arguments to the running instance:
// always with a deep link; otherwise only the window form, whose arguments bring the window to
// the front. A plain headless start keeps telling who holds the folder.
bool hands_over(const CommandLine& cli, const std::vector<std::string>& args) {
  return first_deep_link(args).has_value() || (!cli.headless && window::display_available());
}

std::string current_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The set-up that follows the shell's start: what is handed over on the command line, and the
// long-lived tasks of the services this build has.
void app_setup(const std::shared_ptr<AppState>& state, const std::shared_ptr<auth::AuthEvents>& auth_events,
               Application& shell, core::async::Runtime& runtime, const std::vector<std::string>& args) {
  const auto maintenance = events::MaintenanceDeps::from(state->services(), background_task_registrar(state));
  events::startup_cleanup(maintenance);
  hand_deep_link_to_sign_in(state, auth_events, runtime, args);

  state->services().telemetry->record(dto::TelemetryEvent{dto::TelemetryEvent::AppStarted{}});
  telemetry::UploaderOptions uploads;
  uploads.endpoint = telemetry::configured_endpoint();
  auto uploader = runtime.spawn(
      telemetry::upload_loop(state->services().telemetry, std::move(uploads), state->shutdown().stopping.child()));
  state->register_background_task(uploader.abort_handle());

  // The shell outlives every task: they are aborted at shutdown, before it goes.
  std::shared_ptr<Application> app(std::shared_ptr<void>(), &shell);
  std::shared_ptr<ipc::EventSink> sink = app;
  state->register_background_task(runtime.spawn(events::metrics_tick(events::TickDeps::from(state->services()), sink)).abort_handle());
  state->register_background_task(runtime.spawn(events::log_tick(events::TickDeps::from(state->services()), sink)).abort_handle());
  state->register_background_task(runtime.spawn(events::forward_profile_status(events::ProfileStatusDeps::from(state->services()), app)).abort_handle());
  auto diagnose = [&runtime, deps = events::DiagnosisDeps::from(state->services(), background_task_registrar(state)),
                   sink, queue = std::make_shared<events::AutoDiagnoses>(),
                   diagnoser = events::agent_diagnoser(state->services().run_diagnoses)](const std::string& run_id) {
    events::auto_diagnose_run(runtime, deps, queue, sink, diagnoser, run_id);
  };
  auto run_outputs = events::RunEventOutputs::from(state->services(), sink, state->run_profiles(), std::move(diagnose));
  state->register_background_task(
      runtime.spawn(events::forward_run_events(state->services().runs->subscribe(), std::move(run_outputs)))
          .abort_handle());
  events::snapshot_store_maintenance(maintenance);
}

void start_tray(const std::shared_ptr<AppState>& state, const tray::TrayDeps& deps, window::GtkWindowShell& shell,
                const context::ApplicationContext& context, core::async::Runtime& runtime,
                const std::filesystem::path& icon_dir) {
  std::shared_ptr<Application> app(std::shared_ptr<void>(), &shell);
  auto handlers = tray::menu_handlers(runtime, deps, app, [&shell] { shell.focus_main_window(); },
                                      [services = shared_services(state), app] {
                                        return services->runtime_service->stop_all_for_shutdown(app.get());
                                      });
  auto base = context.files ? tray::load_base_icon(*context.files) : std::nullopt;
  if (auto created = tray::create(runtime, deps, std::move(base), icon_dir, std::move(handlers)); !created) {
    core::log::warn("brindlecrest_desktop::tray", "System tray is unavailable; closing the window will quit the app",
                    {{"error", created.error().display()}});
  }
}

// A line on the instance's socket: the page's address for a second start, else the tool server's runs.
boost::asio::awaitable<std::optional<std::string>> answer_request(ToolServerRuns& runs,
                                                                  std::shared_ptr<const std::string> page_address,
                                                                  std::string line) {
  if (!page_address->empty())
    if (auto answer = page_address_answer(line, *page_address)) co_return answer;
  co_return co_await runs.answer(std::move(line));
}

}  // namespace

int run_desktop(int argc, char** argv) {
  // What a flood of large replies held goes back to the system once it is freed.
  platform::keep_large_allocations_mapped();
  std::vector<std::string_view> views(argv + 1, argv + argc);
  auto cli = parse_command_line(views);
  if (!cli) {
    std::cerr << "brindlecrest: " << cli.error().message << "\n\n" << usage_text();
    return 2;
  }
  if (cli->action == CommandLine::Action::Version) {
    fmt::print("{} {}\n", core::kProductName, core::kVersion);
    return 0;
  }
  if (cli->action == CommandLine::Action::Help) {
    fmt::print("{}", usage_text());
    return 0;
  }
  if (cli->action == CommandLine::Action::ExportBindings || cli->action == CommandLine::Action::ExportCommands) {
    auto written = cli->action == CommandLine::Action::ExportBindings
                       ? bindings::export_bindings(cli->bindings_file)
                       : bindings::export_command_names(cli->bindings_file);
    if (!written) {
      std::cerr << "brindlecrest: " << written.error().display() << "\n";
      return 1;
    }
    return 0;
  }

  const auto root = data_root_of(*cli);
  const platform::AppPaths paths(root.path);

  // Before anything writes to the folder: a second start leaves it, and its database, alone.
  std::vector<std::string> args(argv, argv + argc);
  auto lock = InstanceLock::acquire(paths.root());
  if (!lock) {
    if (lock.error().kind == InstanceLockError::Kind::Held && hands_over(*cli, args)) {
      auto handed = hand_over(paths.root(), HandOver{args, current_directory()});
      if (handed) {
        fmt::print("Brindlecrest is already running on this data folder; it has taken over this start.\n");
        return 0;
      }
      std::cerr << "The running instance could not take over this start: " << handed.error().display() << "\n";
    }
    std::cerr << lock.error().display() << "\n";
    // A tab that lost its secret is pointed back at the running instance's page.
    if (lock.error().kind == InstanceLockError::Kind::Held) {
      if (auto address = ask_page_address(paths.root())) {
        fmt::print("Brindlecrest is running. Open {}\n", *address);
        std::fflush(stdout);
      }
    }
    return 1;
  }
  // Bound while this is the only thread (the socket's mode comes from the umask); taken up once
  // the shell runs, a second start waiting until then.
  auto listener = InstanceListener::bind(paths.root());

  auto log_guards = core::log::init(paths.root());
  core::log::info(kStartupLog, "Starting",
                  {{"version", std::string(core::kVersion)}, {"data_dir", paths.root().string()}});
  if (!listener) {
    core::log::warn(kStartupLog, "A second start cannot hand over to this one",
                    {{"error", listener.error().display()}});
  }
  app::install_secret_codec();

  core::async::Runtime runtime;
  auto state = AppState::create(paths.root());
  if (!state) {
    std::cerr << "Failed to initialize AppState: " << state.error() << "\n";
    std::cerr << "Error: " << state.error() << "\n";
    core::log::error(kStartupLog, "Failed to initialize AppState", {{"error", state.error().display()}});
    return 1;
  }

  auto events = ipc::collect_events(ipc::typed_events());
  if (!events) {
    std::cerr << events.error().display() << "\n";
    return 1;
  }

  auto context = context::create_application_context(embedded::embedded_files(), updater::settings_from_environment());
  if (!context) {
    std::cerr << "the generated application context panicked during its creation: " << context.error().display() << "\n";
    return 101;
  }

  // Without a display the same interface is served on 127.0.0.1 instead of in a window.
  // Declared first: the window's focus handler reads it while the window goes.
  window::GtkWindowShell* window_shell = nullptr;
  std::unique_ptr<WindowShell> shell;
  // The headless page's address once announced, for a second start to print (set before the
  // instance's socket is served).
  auto page_address = std::make_shared<std::string>();
  const auto tray_deps =
      tray::TrayDeps::from((*state)->services(), (*state)->tray_state(), background_task_registrar(*state));
  if (!cli->headless && window::display_available()) {
    window::WindowShellOptions window_options;
    window_options.web_data_dir = paths.root() / "webview";
    window_options.hide_on_close = [tray_deps] { return tray::hide_on_close(tray_deps, events::kMainWindowLabel); };
    window_options.on_focus = [tray_deps, &window_shell](bool focused) {
      if (window_shell) tray::emit_issues_seen(tray_deps, *window_shell, events::kMainWindowLabel, focused);
    };
    auto owned = std::make_unique<window::GtkWindowShell>(runtime, *context, std::move(window_options));
    window_shell = owned.get();
    shell = std::move(owned);
  } else {
    if (!cli->headless) std::cerr << "No display found (DISPLAY, WAYLAND_DISPLAY); serving the interface headless.\n";
    HeadlessOptions options;
    options.port = cli->port.value_or(usual_headless_port(paths.root()));
    options.any_port_when_taken = !cli->port.has_value();
    options.assets = context->files;
    // The bridge admits only the page it served, which stands where the main window's page would.
    options.builtin = [&ctx = *context, commands = std::make_shared<ShellCommands>(runtime, *context)](ipc::Call& call) {
      const context::CallSite site{"main", "main", true, ""};
      if (auto admitted = ctx.authority.admit(call.command, site); !admitted) {
        core::log::warn(kStartupLog, "A call was refused", {{"command", call.command}});
        call.responder.reject(dto::AppErrorDto::invalid_input(admitted.error().display()));
        return true;
      }
      return commands->answer(call.command, call.payload.data, call.responder);
    };
    options.release_caches = [pool = (*state)->services().db.pool()] { pool->release_caches(); };
    options.announce = [page_address](const std::string& address) {
      *page_address = address;
      fmt::print("Brindlecrest is running. Open {}\n", address);
      std::fflush(stdout);
    };
    shell = std::make_unique<HeadlessShell>(runtime, std::move(options));
  }
  // Runs an earlier exit left running are recorded as interrupted, once, before the front end can
  // ask about them or start a new run on their profiles.
  if (auto marked = (*state)->services().runs->mark_interrupted_runs(); !marked) {
    core::log::warn(kStartupLog, "Could not mark the runs an earlier exit interrupted",
                    {{"error", marked.error().display()}});
  }
  // A write killed part-way leaves its temporary file beside the file it would have replaced.
  (void)app::remove_stray_temp_files(paths);
  if (auto swept = (*state)->services().runs->remove_orphan_artifacts(); !swept) {
    core::log::warn(kStartupLog, "Could not remove the files of runs no longer stored; will retry on next start",
                    {{"error", swept.error().display()}});
  }
  ipc::CommandContext command_context{shared_services(*state), shell.get(), "main", &runtime};
  ipc::Dispatcher dispatcher(commands::command_table(), command_context);
  shell->event_registry().mount(*events);
  if (auto started = shell->start(dispatcher); !started) {
    std::cerr << "Error: " << started.error().display() << "\n";
    core::log::error(kStartupLog, "The window shell could not start", {{"error", started.error().display()}});
    return 1;
  }

  auto auth_events = std::make_shared<FrontEndAuthEvents>(*shell);
  app_setup(*state, auth_events, *shell, runtime, args);
  // The tool server's runs come in on the same socket as second starts.
  ToolServerRuns tool_server_runs(dispatcher, shared_services(*state)->pages);
  if (listener) {
    (*listener)->start(
        runtime,
        [state = *state, auth_events, &runtime, app = shell.get()](HandOver handed) {
          // The arguments may carry a sign-in code: counted, never logged.
          core::log::info(kStartupLog, "A second start handed over its arguments",
                          {{"arguments", std::to_string(handed.args.size())}});
          hand_deep_link_to_sign_in(state, auth_events, runtime, handed.args);
          app->focus_main_window();
        },
        [&tool_server_runs, page_address](std::string line) {
          return answer_request(tool_server_runs, page_address, std::move(line));
        });
  }
  // The tray exists in the window form only: the headless form has nothing to hide to.
  if (window_shell) start_tray(*state, tray_deps, *window_shell, *context, runtime, paths.root() / "tray");

  const int code = shell->run();
  if (listener) (*listener)->stop();
  // The exit of the shell: runs cancelled, every browser closed and saved before the runtime goes.
  (void)events::start_graceful_shutdown(runtime, *state).join_blocking();
  // Only now: the shutdown's last events (the agent sessions' ends) still reach the front end.
  shell->close();
  // The shell's own tasks and signal handlers live on the runtime: it goes while the runtime runs.
  shell.reset();
  runtime.shutdown();
  core::log::info(kStartupLog, "Stopped");
  return code;
}

}  // namespace brindlecrest::desktop
