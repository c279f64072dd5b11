// Window placement against a real X server (Xvfb) and real X11 windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// After gtest: Xlib defines macros (None, Bool, Status) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/browser_window.hpp"
#include "platform/process_tree.hpp"
#include "platform/tests/xvfb_server.hpp"

namespace brindlecrest::platform::process {
namespace {

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new testing::XvfbServer);

// The tests fill this by position, so the order of the fields matters: {"main",
// "Chrome_WidgetWin_1", me, true, true} sets both mapped and iconic.
struct WindowDesc {
  const char* instance;
  const char* klass;
  uint32_t pid;
  bool mapped = true;
  bool iconic = false;  // unmapped with WM_STATE iconic, as a window manager leaves it
  Window owner = None;
  const char* role = nullptr;
};

// Our own X client: windows live as long as this connection.
class Desktop : public ::testing::Test {
 protected:
  Display* dpy = nullptr;
  // The search goes by the pid in a window's _NET_WM_PID, so windows made with this value count as
  // ours, while me + 1 plays another process on the same connection.
  const uint32_t me = static_cast<uint32_t>(::getpid());

  void SetUp() override {
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
  }
  void TearDown() override {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }

  Window make(const WindowDesc& s) {
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 150, 0, 0, 0);
    XClassHint hint{const_cast<char*>(s.instance), const_cast<char*>(s.klass)};
    XSetClassHint(dpy, w, &hint);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits. Passing
    // the address of the uint32_t field would make it read past the value.
    const long pid = s.pid;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (s.owner != None) XSetTransientForHint(dpy, w, s.owner);
    if (s.role != nullptr)
      XChangeProperty(dpy, w, XInternAtom(dpy, "WM_WINDOW_ROLE", False), XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(s.role), static_cast<int>(std::strlen(s.role)));
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    // WM_STATE holds two values, the state and the icon window; None says there is no icon window.
    const long state[2] = {s.iconic ? IconicState : NormalState, None};
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    // Iconic wins over mapped: with both set the window stays unmapped and just its WM_STATE tells
    // it from a hidden one.
    if (s.mapped && !s.iconic) XMapRaised(dpy, w);
    // The functions under test are given no Display and so cannot see what is still queued on this
    // connection. The round trip makes the server handle the requests before they look.
    XSync(dpy, False);
    return w;
  }

  // Puts the windows in stacking order, the first one on top.
  void stack(std::initializer_list<Window> top_first) {
    std::vector<Window> order(top_first);
    // XRestackWindows leaves the first window where it stands and puts the others beneath it, so
    // the raise that follows is what brings the group's first window to the top. The list must not
    // be empty, as front() is read.
    XRestackWindows(dpy, order.data(), static_cast<int>(order.size()));
    XRaiseWindow(dpy, order.front());
    XSync(dpy, False);
  }

  struct Geometry {
    int x, y;
    unsigned w, h;
    bool viewable;
  };
  Geometry geometry(Window w) {
    XSync(dpy, False);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    // IsViewable needs the window and its ancestors to be mapped, so an iconic window reports
    // false here.
    return {a.x, a.y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), a.map_state == IsViewable};
  }

  // An error is recorded as a test failure and then returned as nullopt, so a caller that expects
  // a window fails on both counts.
  std::optional<WindowHandle> found() {
    auto r = find_browser_window(me);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r ? *r : std::nullopt;
  }
};

TEST_F(Desktop, LaterMainBrowserWindowReplacesEarlierUnrelatedOne) {
  const Window other = make({"dialog", "Other", me});
  const Window browser = make({"main", "Chrome_WidgetWin_1", me});
  // The unrelated window lies on top, so a search that took the topmost match for the pid would
  // move the wrong one.
  stack({other, browser});
  auto placed = place_browser_window(me, {100, 120, 640, 480});
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  const auto g = geometry(browser);
  EXPECT_EQ(std::make_tuple(g.x, g.y, g.w, g.h), std::make_tuple(100, 120, 640u, 480u));
  const auto untouched = geometry(other);
  EXPECT_EQ(std::make_tuple(untouched.x, untouched.y), std::make_tuple(10, 10));
}

TEST_F(Desktop, OnlyUnrelatedWindowIsTheFallback) {
  const Window w = make({"tool", "Something", me});
  EXPECT_EQ(found(), WindowHandle{w});
  ASSERT_TRUE(place_browser_window(me, {5, 6, 300, 200}));
  const auto g = geometry(w);
  EXPECT_EQ(std::make_tuple(g.x, g.y, g.w, g.h), std::make_tuple(5, 6, 300u, 200u));
}

TEST_F(Desktop, PreferenceOrderOfTheSearch) {
  // Topmost first: an unrelated window, a browser-class popup, then a later unrelated one.
  const Window unrelated = make({"a", "Other", me});
  const Window widget0 = make({"b", "Chrome_WidgetWin_0", me});
  const Window later = make({"c", "Other", me});
  stack({unrelated, widget0, later});
  EXPECT_EQ(found(), WindowHandle{widget0});

  // A main window of the browser on X11 (its class and role "browser") ends the search.
  const Window main = make({"chromium", "Chromium", me, true, false, None, "browser"});
  const Window widget1 = make({"d", "Chrome_WidgetWin_1", me});
  // With main on top, the expected result rests on its class and role, as its class is not one of
  // the Chrome_WidgetWin names.
  stack({main, widget1, unrelated, widget0, later});
  EXPECT_EQ(found(), WindowHandle{main});
}

TEST_F(Desktop, HiddenOwnedAndForeignWindowsAreSkipped) {
  const Window hidden = make({"h", "Chrome_WidgetWin_1", me, false});
  // Despite its name this window has no owner and is the one to be found; popup is the one made
  // transient for it.
  const Window owned = make({"o", "Chrome_WidgetWin_1", me});
  const Window popup = make({"p", "Chrome_WidgetWin_1", me, true, false, owned});
  const Window foreign = make({"f", "Chrome_WidgetWin_1", me + 1});
  // The skipped windows share the class of the wanted one and are listed above it, so neither
  // class nor stacking can explain the result, just the filters for mapping, owner and pid.
  stack({hidden, popup, foreign, owned});
  EXPECT_EQ(found(), WindowHandle{owned});
  (void)hidden;
}

TEST_F(Desktop, MinimisedWindowIsRestoredAtTheRectangle) {
  const Window w = make({"main", "Chrome_WidgetWin_1", me, true, true});
  EXPECT_FALSE(geometry(w).viewable);
  ASSERT_TRUE(place_browser_window(me, {40, 50, 800, 600}));
  const auto g = geometry(w);
  EXPECT_TRUE(g.viewable);
  EXPECT_EQ(std::make_tuple(g.x, g.y, g.w, g.h), std::make_tuple(40, 50, 800u, 600u));
}

TEST_F(Desktop, ProcessWithoutWindowsChangesNothing) {
  const Window w = make({"main", "Chrome_WidgetWin_1", me});
  // No window made here carries this pid. Finding nothing is a success holding false, not an
  // error, for both placing and focusing.
  const uint32_t nobody = me + 7;
  auto placed = place_browser_window(nobody, {0, 0, 50, 50});
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);
  auto focused = focus_browser_window(nobody);
  ASSERT_TRUE(focused);
  EXPECT_FALSE(*focused);
  const auto g = geometry(w);
  EXPECT_EQ(std::make_tuple(g.x, g.y, g.w, g.h), std::make_tuple(10, 10, 200u, 150u));
}

TEST_F(Desktop, FocusRaisesAndFocusesTheWindow) {
  // The window starts iconic because X refuses input focus to a window that is not viewable, so
  // focusing has to map it first.
  const Window browser = make({"main", "Chrome_WidgetWin_1", me, true, true});
  const Window other = make({"x", "Other", me + 1});
  stack({other, browser});
  auto focused = focus_browser_window(me);
  ASSERT_TRUE(focused);
  EXPECT_TRUE(*focused);
  EXPECT_TRUE(geometry(browser).viewable);
  Window focus = None;
  int revert = 0;
  // The focus is read from the server over the test's own connection, so it shows the state left
  // behind after focus_browser_window returned.
  XGetInputFocus(dpy, &focus, &revert);
  EXPECT_EQ(focus, browser);
}

}  // namespace
}  // namespace brindlecrest::platform::process
