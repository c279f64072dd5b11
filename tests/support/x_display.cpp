#include "support/x_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


// After the standard headers: Xlib defines macros (None, Bool, Status) that clash with names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace brindlecrest::testing {

VirtualDisplay::VirtualDisplay() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  // -displayfd picks a free display and reports its number, so parallel runs never collide;
  // -noreset keeps the server up when its last client leaves, which the short-lived connections
  // of a starting browser would otherwise cause.
  const std::string fd = std::to_string(pipe_fds[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::close(pipe_fds[0]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string number;
  char c;
  while (pid_ > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  if (number.empty()) {
    stop();
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
  name_.clear();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
}

XInput::~XInput() {
  if (display_) XCloseDisplay(display_);
}

bool XInput::click(int x, int y) {
  if (!display_) return false;
  bool ok = XTestFakeMotionEvent(display_, -1, x, y, 0) != 0;
  XSync(display_, False);
  ok = ok && XTestFakeButtonEvent(display_, 1, True, 0) != 0;
  XSync(display_, False);
  ok = ok && XTestFakeButtonEvent(display_, 1, False, 0) != 0;
  XSync(display_, False);
  return ok;
}

bool XInput::type(const std::string& text) {
  if (!display_) return false;
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (const char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    const char name[2] = {upper ? static_cast<char>(c - 'A' + 'a') : c, 0};
    const KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
    const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (key == 0) return false;
    if (upper && !XTestFakeKeyEvent(display_, shift, True, 0)) return false;
    if (!XTestFakeKeyEvent(display_, key, True, 0) || !XTestFakeKeyEvent(display_, key, False, 0)) return false;
    if (upper && !XTestFakeKeyEvent(display_, shift, False, 0)) return false;
    XSync(display_, False);
  }
  return true;
}

}  // namespace brindlecrest::testing
