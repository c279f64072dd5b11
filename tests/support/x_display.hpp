#pragma once

// A private X server (Xvfb) for tests that need a real screen, and input made on it as a person
// makes it: the X server's own pointer and keyboard (XTest), delivered to whichever window the
// server gives them to.

#include <sys/types.h>

#include <string>

struct _XDisplay;

namespace brindlecrest::testing {

class VirtualDisplay {
 public:
  // Starts the server on a free display number; name() stays empty when it did not start.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  // Ends the server; harmless twice.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The X server's pointer and keyboard on one display. Each answers whether the server took it.
class XInput {
 public:
  explicit XInput(const std::string& display);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A left click at a point of the screen.
  bool click(int x, int y);
  // Letters, digits and spaces, key by key; capitals with Shift held, as a keyboard types them.
  bool type(const std::string& text);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace brindlecrest::testing
