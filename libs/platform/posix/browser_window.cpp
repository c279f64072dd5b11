// Browser windows on X11: a process's windows are found through the _NET_WM_PID property its
// toolkit sets, and moved with plain Xlib requests plus the window-manager hints for restore
// and activation, so this works with or without a window manager.
#include "platform/browser_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecrest::platform::process {
namespace {

// Windows vanish while we look at them; Xlib's default handler would end the process.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Runs once, ahead of the first XOpenDisplay, because XInitThreads has to precede other Xlib
// calls. The error handler is global to the process, so it also applies to Xlib connections opened
// elsewhere.
void init_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(ignore_x_errors);
  });
}

// Closes the display on every return path of the functions below. Pass it by reference: a copy
// would close the same display twice.
struct Connection {
  Display* dpy = nullptr;
  ~Connection() {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
};

// On failure dpy stays null, so the destructor has nothing to close. The error text separates an
// unset or empty DISPLAY from a server that did not answer.
core::Result<void, PlatformError> connect(Connection& c) {
  init_xlib();
  c.dpy = XOpenDisplay(nullptr);
  if (c.dpy == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return core::Err(PlatformError::ui_automation(name == nullptr || *name == '\0'
                                                      ? "no X display: DISPLAY is not set"
                                                      : std::string("cannot open X display ") + name));
  }
  return core::Ok;
}

// False creates the atom if the server lacks it, so an unknown property simply reads as empty
// later.
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Reads a property of 32-bit items (returned as longs by Xlib).
std::vector<unsigned long> cardinals(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length counts 32-bit units, so up to 65536 items are read. A missing property, another
  // type or another format all end as an empty vector, which callers take as "not set".
  if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + n);
  }
  // Xlib may allocate a buffer even when there are no items, so it is freed outside the check
  // above.
  if (data != nullptr) XFree(data);
  return out;
}

// Reads at most 1024 units of four bytes, 4096 bytes in all, and returns them without converting
// the encoding.
std::string text_property(Display* d, Window w, Atom prop) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &actual, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 8)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data != nullptr) XFree(data);
  return out;
}

// WM_STATE serves as its own property type, hence the atom passed twice.
bool has_wm_state(Display* d, Window w) {
  const Atom wm_state = atom(d, "WM_STATE");
  return !cardinals(d, w, wm_state, wm_state).empty();
}

// The client window inside a window-manager frame.
Window client_of(Display* d, Window w, int depth = 0) {
  if (has_wm_state(d, w) || !cardinals(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL).empty()) return w;
  // A child of the root is searched at depth 0, so at most three levels beneath it are visited.
  // This bounds the number of round trips to the server.
  if (depth >= 3) return None;
  Window root_ret, parent_ret, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  if (XQueryTree(d, w, &root_ret, &parent_ret, &children, &n) != 0) {
    // Counts from n-1 down to 0 without wrapping the unsigned index; children come bottom to top,
    // so the topmost match wins.
    for (unsigned i = n; i-- > 0 && found == None;) found = client_of(d, children[i], depth + 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Top-level client windows, topmost first.
std::vector<Window> top_level_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  auto stacking = cardinals(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  // The window manager lists its windows bottom to top, so the list is reversed.
  if (!stacking.empty()) return {stacking.rbegin(), stacking.rend()};
  auto clients = cardinals(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  // This list is in mapping order, oldest first, so it is used only when there is no stacking
  // list.
  if (!clients.empty()) return {clients.begin(), clients.end()};
  std::vector<Window> out;
  Window root_ret, parent_ret, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &root_ret, &parent_ret, &children, &n) != 0) {
    for (unsigned i = n; i-- > 0;)  // XQueryTree lists bottom to top
      if (Window c = client_of(d, children[i]); c != None) out.push_back(c);
  }
  if (children != nullptr) XFree(children);
  return out;
}

// A minimised window is usually unmapped, so its map state alone cannot tell it from a withdrawn
// one; WM_STATE's first item does. A window that has vanished counts as not visible.
bool visible_or_minimised(Display* d, Window w) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) == 0) return false;
  if (attrs.map_state == IsViewable) return true;
  const Atom wm_state = atom(d, "WM_STATE");
  const auto state = cardinals(d, w, wm_state, wm_state);
  return !state.empty() && state[0] == IconicState;
}

// Dialogs name the window they belong to in this hint; find() skips them in favour of main
// windows.
bool has_owner(Display* d, Window w) {
  Window owner = None;
  return XGetTransientForHint(d, w, &owner) != 0 && owner != None;
}

// How far a window looks like the browser's: find() accepts Other only as a first fallback, lets
// Browser replace an earlier choice, and stops at MainBrowser.
enum class Rank { Other, Browser, MainBrowser };

bool contains_ci(std::string_view hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
           // tolower is undefined for negative values other than EOF, and a plain char may be
           // negative; hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != hay.end();
}

// The class text is WM_CLASS's instance and class names. Chromium's own widget class names
// keep their meaning; on X11 its windows carry the browser's name as class, and its main
// windows the role "browser".
Rank rank(Display* d, Window w) {
  XClassHint hint{nullptr, nullptr};
  std::string cls;
  if (XGetClassHint(d, w, &hint) != 0) {
    if (hint.res_name != nullptr) cls += hint.res_name;
    cls += ' ';
    if (hint.res_class != nullptr) cls += hint.res_class;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  // Tested first, because this name also contains the shorter "Chrome_WidgetWin" below, which
  // alone gives only Browser when the role does not match.
  if (cls.find("Chrome_WidgetWin_1") != std::string::npos) return Rank::MainBrowser;
  const bool browser =
      cls.find("Chrome_WidgetWin") != std::string::npos || contains_ci(cls, "chromium") || contains_ci(cls, "chrome");
  if (!browser) return Rank::Other;
  // A window of class "chromium Chromium" is MainBrowser with the role "browser", and Browser with
  // "pop-up" or no role.
  return text_property(d, w, atom(d, "WM_WINDOW_ROLE")) == "browser" ? Rank::MainBrowser : Rank::Browser;
}

std::optional<Window> find(Display* d, uint32_t pid) {
  const Atom net_wm_pid = atom(d, "_NET_WM_PID");
  std::optional<Window> chosen;
  for (Window w : top_level_windows(d)) {
    const auto p = cardinals(d, w, net_wm_pid, XA_CARDINAL);
    if (p.empty() || p[0] != pid) continue;
    if (!visible_or_minimised(d, w) || has_owner(d, w)) continue;
    const Rank r = rank(d, w);
    // Windows ranked Other, Browser, Browser, Other leave the third chosen: the first is only a
    // fallback, each Browser replaces the choice, and the last Other cannot.
    if (r != Rank::Other || !chosen) chosen = w;
    if (r == Rank::MainBrowser) break;
  }
  return chosen;
}

bool window_manager_running(Display* d) {
  return !cardinals(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
}

// Goes to the root window with the redirect mask, where a window manager listens for requests; w
// only says which window is meant. The fifth data item stays zero.
void send_to_wm(Display* d, Window w, Atom type, long a0, long a1 = 0, long a2 = 0, long a3 = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  ev.xclient.data.l[3] = a3;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// Out of minimised, maximised and full-screen state, back to a normal mapped window.
void restore(Display* d, Window w) {
  constexpr long kRemove = 0;
  const Atom net_state = atom(d, "_NET_WM_STATE");
  // One message can name two states, so both maximised directions are cleared together. The last
  // argument, 1, marks the request as coming from a normal application.
  send_to_wm(d, w, net_state, kRemove, static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")),
             static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")), 1);
  send_to_wm(d, w, net_state, kRemove, static_cast<long>(atom(d, "_NET_WM_STATE_FULLSCREEN")), 0, 1);
  send_to_wm(d, w, net_state, kRemove, static_cast<long>(atom(d, "_NET_WM_STATE_HIDDEN")), 0, 1);
  // Mapping a minimised window is also how a client asks for its normal state back.
  XMapWindow(d, w);
  if (!window_manager_running(d)) {
    // Nobody else keeps WM_STATE: record the normal state ourselves.
    const Atom wm_state = atom(d, "WM_STATE");
    // Xlib takes 32-bit property items as longs, whatever their size in memory. The second item is
    // the icon window, here none.
    const long state[2] = {NormalState, None};
    XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
  }
}

}  // namespace

core::Result<std::optional<WindowHandle>, PlatformError> find_browser_window(uint32_t pid) {
  Connection c;
  RETURN_IF_ERROR(connect(c));
  auto w = find(c.dpy, pid);
  // Having no matching window is a success with an empty value; an error means the display could
  // not be opened.
  if (!w) return std::optional<WindowHandle>{};
  return std::optional<WindowHandle>{static_cast<WindowHandle>(*w)};
}

core::Result<bool, PlatformError> place_browser_window(uint32_t pid, WindowRect rect) {
  Connection c;
  RETURN_IF_ERROR(connect(c));
  auto w = find(c.dpy, pid);
  if (!w) return false;
  // Restored before the move, since a window manager may ignore a new geometry for a maximised or
  // full-screen window.
  restore(c.dpy, *w);
  // X refuses a size of zero, and a negative one would turn into a huge unsigned value: widths 0
  // and -5 both become 1.
  XMoveResizeWindow(c.dpy, *w, rect.x, rect.y, static_cast<unsigned>(std::max(1, rect.width)),
                    static_cast<unsigned>(std::max(1, rect.height)));
  // Waits until the server has processed the requests. True therefore means they were delivered; a
  // window manager may still settle on another geometry.
  XSync(c.dpy, False);
  return true;
}

core::Result<bool, PlatformError> focus_browser_window(uint32_t pid) {
  Connection c;
  RETURN_IF_ERROR(connect(c));
  auto w = find(c.dpy, pid);
  if (!w) return false;
  restore(c.dpy, *w);
  constexpr long kFromPager = 2;  // window managers honour requests from pagers and taskbars
  send_to_wm(c.dpy, *w, atom(c.dpy, "_NET_ACTIVE_WINDOW"), kFromPager, CurrentTime);
  XRaiseWindow(c.dpy, *w);
  XSync(c.dpy, False);
  // With no window manager nobody acts on _NET_ACTIVE_WINDOW, so the focus is set directly. The
  // server accepts that only for a viewable window, which is why restore() has mapped it first.
  if (!window_manager_running(c.dpy)) {
    XSetInputFocus(c.dpy, *w, RevertToParent, CurrentTime);
    XSync(c.dpy, False);
  }
  return true;
}

core::Result<WindowRect, PlatformError> screen_work_area() {
  Connection c;
  RETURN_IF_ERROR(connect(c));
  const Window root = DefaultRootWindow(c.dpy);
  const auto area = cardinals(c.dpy, root, atom(c.dpy, "_NET_WORKAREA"), XA_CARDINAL);
  // The property holds x, y, width and height for each desktop, and the first four are the first
  // desktop's. For example 0, 30, 1920, 1050 leaves out a 30-pixel bar at the top of a 1080-pixel
  // screen.
  if (area.size() >= 4 && area[2] > 0 && area[3] > 0)
    return WindowRect{static_cast<int32_t>(area[0]), static_cast<int32_t>(area[1]), static_cast<int32_t>(area[2]),
                      static_cast<int32_t>(area[3])};
  // Without a usable work area the whole default screen is returned, including any space that
  // panels cover.
  const int screen = DefaultScreen(c.dpy);
  return WindowRect{0, 0, DisplayWidth(c.dpy, screen), DisplayHeight(c.dpy, screen)};
}

}  // namespace brindlecrest::platform::process
