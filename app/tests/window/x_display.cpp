/*
 * Gives the window tests their own Xlib connection, through which they find windows, measure them
 * and act on them from outside the app. A search walks the window tree from the root and returns
 * ids, which the other methods take. An id can go stale at any time, so failed requests are
 * swallowed and show up as an empty or false result. Requests are followed by XSync, which waits
 * for the X server but not for the window manager or the app, so callers poll for the effect. The
 * screenshot does not use this connection but runs a separate program.
 */
#include "x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/wait.h>

#include <cstring>

#include "process/spawn.hpp"

namespace korven::apptest {
namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME when that is not set; a window with
// neither has an empty title. The length of 1024 counts 32-bit units, so up to 4096 bytes are
// read.
std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return {};
}

void collect(Display* d, Window w, const std::string& title, std::vector<XWindowId>& out) {
  if (title_of(d, w) == title) {
    // Stops at a match, so children that carry the same title are not listed as further windows.
    out.push_back(w);
    return;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // A window that vanished during the walk ends up here and is skipped with its subtree.
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) collect(d, children[i], title, out);
  if (children) XFree(children);
}

// Windows come and go while the tests look (an app ending, a second launch): a request about a window that is
// gone fails and the caller sees "not found", instead of Xlib's default handler ending the test program.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
  // The handler applies to the whole process, not just this connection, and stays in place after
  // the object is gone.
  XSetErrorHandler(ignore_error);
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(display_);
}

std::vector<XWindowId> XDisplay::windows_titled(const std::string& title) {
  std::vector<XWindowId> out;
  XSync(display_, False);
  collect(display_, DefaultRootWindow(display_), title, out);
  return out;
}

std::optional<WindowGeometry> XDisplay::geometry(XWindowId window) {
  XSync(display_, False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, window, &a)) return std::nullopt;
  WindowGeometry g;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the origin is translated to root coordinates.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  g.viewable = a.map_state == IsViewable;
  return g;
}

void XDisplay::resize(XWindowId window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

bool XDisplay::has_focus(XWindowId window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // Climbs from the focused window towards the root, since the focus often sits on a child of the
  // window asked about. With no focus at all the loop does not run.
  for (Window w = focus; w && w != DefaultRootWindow(display_);) {
    if (w == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    w = parent;
  }
  return false;
}

void XDisplay::close(XWindowId window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which then
  // decides for itself whether to close.
  XSendEvent(display_, window, False, NoEventMask, &e);
  XSync(display_, False);
}

void XDisplay::press_ctrl(const std::string& key) {
  KeyCode ctrl = XKeysymToKeycode(display_, XStringToKeysym("Control_L"));
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
  // Control goes down first and comes up last, so the key arrives with it held and it is not left
  // pressed for later input.
  XTestFakeKeyEvent(display_, ctrl, True, 0);
  XTestFakeKeyEvent(display_, code, True, 0);
  XTestFakeKeyEvent(display_, code, False, 0);
  XTestFakeKeyEvent(display_, ctrl, False, 0);
  XSync(display_, False);
}

bool screenshot(const std::string& path) {
  process::Child import;
  import.argv = {"import", "-window", "root", path};
  import.search_path = true;
  const pid_t pid = process::spawn(import);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korven::apptest
