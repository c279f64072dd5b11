#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "desktop/ipc/events.hpp"

namespace brindlecrest::desktop {

// Why a window shell could not begin serving; `display()` is the message for people.
struct ShellStartError {
  enum class Kind : std::uint8_t {
    NoDisplay,      // the window cannot reach the display
    NoWindow,       // the configuration names no window
    StorageFolder,  // text: why the page's storage folder cannot be made
    Bridge,         // text: why the headless bridge cannot listen
  };
  Kind kind = Kind::Bridge;
  std::string text;

  std::string display() const {
    switch (kind) {
      case Kind::NoDisplay:
        return "cannot open the display for the window";
      case Kind::NoWindow:
        return "the configuration names no window";
      case Kind::StorageFolder:
        return "cannot make the window's storage folder: " + text;
      case Kind::Bridge:
        return text;
    }
    return text;
  }
};

// What the window shell offers the rest of the program (the application handle of the
// commands): events towards the front end and the request to end the application.
class Application : public ipc::EventSink {
 public:
  // Asks the event loop to end with `exit_code`; the first request wins.
  virtual void request_exit(int exit_code) = 0;
  virtual ipc::EventRegistry& event_registry() = 0;
  // Zooms the main window's page by `factor` (1 is normal size); false when there is no window
  // to zoom, as in the headless form.
  virtual bool set_zoom(double /*factor*/) { return false; }
  // Brings the main window to the front (shown, unminimised, focused); nothing without one.
  virtual void focus_main_window() {}
};

// A window shell: the headless bridge, or the desktop window. Both hand every front-end call
// to the one dispatcher and every event to the connected front ends.
class WindowShell : public Application {
 public:
  // Begins serving calls through `dispatcher`, which must outlive the shell's run.
  virtual core::Result<void, ShellStartError> start(const ipc::Dispatcher& dispatcher) = 0;
  // Runs the event loop on the calling (main) thread until an exit request or a stop signal;
  // answers the exit code. The window form stops serving then; the headless form goes on
  // until `close`, so the application's end still reaches the front end.
  virtual int run() = 0;
  // Stops serving, once the last event was emitted. Twice is harmless; the shell's end does it.
  virtual void close() {}
};

}  // namespace brindlecrest::desktop
