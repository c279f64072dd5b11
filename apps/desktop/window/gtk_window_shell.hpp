#pragma once

// The desktop window: GTK 3 with a WebKitGTK view. The front end's files are served from the
// embedded table through a custom scheme with the page policy; calls arrive through a script
// message handler and are answered through its reply; events are pushed from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.hpp"
#include "desktop/context/app_context.hpp"
#include "desktop/shell/application.hpp"

namespace brindlecrest::desktop::window {

// The scheme the window's own pages come from; the only pages that count as our front end.
inline constexpr std::string_view kPageScheme = "brindlecrest-ui";

// Whether a window can be shown here (an X11 or Wayland display is named).
bool display_available();

struct WindowShellOptions {
  // Tests: told when the main page has finished loading.
  std::function<void()> on_page_loaded;
  // Tests: told whether a close request ended in closing (true) or the page kept the window.
  std::function<void(bool closed)> on_close_decided;
  // Asked when the user closes the window, before the page is: true hides it (to the tray).
  std::function<bool()> hide_on_close;
  // Told when the window gains (true) or loses the focus.
  std::function<void(bool focused)> on_focus;
  // Where the page's web storage (local storage, caches) is kept across starts: a folder in the
  // data folder. Empty: WebKit's own default context.
  std::filesystem::path web_data_dir;
};

// Why a snapshot or a script in the page failed; `display()` is the web view's own message.
struct WebViewError {
  enum class Kind : std::uint8_t {
    Snapshot,  // the view gave no picture
    WritePng,  // the picture could not be written
    Script,    // the script threw or gave no result
  };
  Kind kind = Kind::Script;
  std::string text;

  std::string display() const { return text; }
};

class GtkWindowShell final : public WindowShell {
 public:
  // `context` must outlive the shell.
  GtkWindowShell(core::async::Runtime& runtime, const context::ApplicationContext& context,
                 WindowShellOptions options = {});
  ~GtkWindowShell() override;

  // Initialises GTK, makes the main window and loads the front end. Fails when GTK cannot
  // reach the display.
  core::Result<void, ShellStartError> start(const ipc::Dispatcher& dispatcher) override;
  int run() override;
  void request_exit(int exit_code) override;
  void emit(std::string_view event, std::string payload_json) override;
  ipc::EventRegistry& event_registry() override { return events_; }
  // Any thread; false before the window exists.
  bool set_zoom(double factor) override;
  void focus_main_window() override;

  // As if the user closed the window: the page is asked first and may keep it open. Any thread.
  void request_close();
  // Writes the view as a PNG and calls `done` with the outcome; any thread.
  void snapshot(std::filesystem::path png, std::function<void(core::Result<void, WebViewError>)> done);
  // Runs `js` as the body of an async function in the page; `done` gets what it returns (a
  // promise awaited) as JSON text, or the error. Any thread.
  void evaluate(std::string js, std::function<void(core::Result<std::string, WebViewError>)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  ipc::EventRegistry events_;
};

}  // namespace brindlecrest::desktop::window
