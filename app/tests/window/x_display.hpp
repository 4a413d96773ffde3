#pragma once
// What the window tests look at and do on the X display, as a user or the window manager would: find
// windows by title, read their size, resize them, press keys, take screenshots.
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long XWindowId;

namespace korven::apptest {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

class XDisplay {
 public:
  XDisplay();  // $DISPLAY
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Top-level client windows with exactly this title (WM_NAME or _NET_WM_NAME), viewable or not.
  std::vector<XWindowId> windows_titled(const std::string& title);
  std::optional<WindowGeometry> geometry(XWindowId window);
  // Asks for a new size, as dragging the window's edge would.
  void resize(XWindowId window, int width, int height);
  // The window that has the keyboard focus, or one of its children.
  bool has_focus(XWindowId window);
  // Asks the window to close, as its title bar's close button would (WM_DELETE_WINDOW).
  void close(XWindowId window);
  // Presses and releases Ctrl and a key (an X keysym name such as "q") on the focused window.
  void press_ctrl(const std::string& key);

 private:
  Display* display_ = nullptr;
};

// The whole screen as a PNG (imagemagick's import); false when it could not be taken.
bool screenshot(const std::string& path);

}  // namespace korven::apptest
