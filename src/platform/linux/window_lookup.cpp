// The window lookup on X11: a top-level window is found by its exact title (the UTF-8
// _NET_WM_NAME, else WM_NAME), restored when iconified and activated. It uses a
// connection of its own, so it works before (and apart from) the desktop shell.
// Before Xlib, whose macro Status would clash with ours.
#include "platform/platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvanel::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// Windows may vanish while they are looked at; their errors are expected, not fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class ErrorHandlerScope {
 public:
  ErrorHandlerScope() : previous_(XSetErrorHandler(ignore_x_error)) {}
  ~ErrorHandlerScope() { XSetErrorHandler(previous_); }
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

 private:
  int (*previous_)(Display*, XErrorEvent*);
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

std::optional<Property> get_property(Display* d, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &p.type, &p.format, &p.count, &after, &data) != Success) {
    return std::nullopt;
  }
  p.data.reset(data);
  if (p.type == None || !data) return std::nullopt;
  return p;
}

class Lookup {
 public:
  explicit Lookup(Display* d)
      : d_(d),
        root_(DefaultRootWindow(d)),
        net_wm_name_(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8_string_(XInternAtom(d, "UTF8_STRING", False)),
        wm_state_(XInternAtom(d, "WM_STATE", False)),
        net_client_list_(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        net_active_window_(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
        net_wm_state_(XInternAtom(d, "_NET_WM_STATE", False)),
        net_wm_state_hidden_(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)) {}

  std::optional<Window> find(const std::string& title) {
    // A window manager lists its client windows; without one the top-level windows are
    // the root's children (with one, those are frames holding the clients).
    if (auto list = get_property(d_, root_, net_client_list_, XA_WINDOW); list && list->format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(list->data.get());
      for (unsigned long i = 0; i < list->count; ++i) {
        if (title_of(ids[i]) == title) return static_cast<Window>(ids[i]);
      }
    }
    return search_children(root_, title, 3);
  }

  void restore_and_activate(Window w) {
    if (iconified(w)) XMapRaised(d_, w);  // the ICCCM request to leave the iconic state

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = net_active_window_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // the request comes on the user's behalf (a second start)
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);

    XRaiseWindow(d_, w);
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d_, w, &attrs) && attrs.map_state == IsViewable) {
      XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    }
    XSync(d_, False);
  }

 private:
  std::optional<Window> search_children(Window parent, const std::string& title, int depth) {
    Window root_ret = 0, parent_ret = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, parent, &root_ret, &parent_ret, &children, &count)) return std::nullopt;
    std::unique_ptr<Window, XFreeDeleter> hold(children);
    // Topmost first: when two windows carry the title, the one in front is taken.
    for (unsigned int i = count; i-- > 0;) {
      if (title_of(children[i]) == title) return children[i];
    }
    if (depth > 1) {
      for (unsigned int i = count; i-- > 0;) {
        if (auto found = search_children(children[i], title, depth - 1)) return found;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> title_of(Window w) {
    if (auto p = get_property(d_, w, net_wm_name_, utf8_string_); p && p->format == 8) {
      return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
    }
    XTextProperty text{};
    if (!XGetWMName(d_, w, &text) || !text.value) return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> hold(text.value);
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d_, &text, &list, &n) < Success || n < 1 || !list) {
      if (list) XFreeStringList(list);
      return std::nullopt;
    }
    std::string title = list[0];
    XFreeStringList(list);
    return title;
  }

  bool iconified(Window w) {
    if (auto p = get_property(d_, w, wm_state_, wm_state_); p && p->format == 32 && p->count >= 1) {
      if (reinterpret_cast<const unsigned long*>(p->data.get())[0] == IconicState) return true;
    }
    if (auto p = get_property(d_, w, net_wm_state_, XA_ATOM); p && p->format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(p->data.get());
      for (unsigned long i = 0; i < p->count; ++i) {
        if (atoms[i] == net_wm_state_hidden_) return true;
      }
    }
    return false;
  }

  Display* d_;
  Window root_;
  Atom net_wm_name_, utf8_string_, wm_state_, net_client_list_, net_active_window_, net_wm_state_, net_wm_state_hidden_;
};

}  // namespace

// By the main window's title only: the window class is the Win32 host's.
bool bring_window_to_front(const LauncherWindows& windows) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  ErrorHandlerScope errors;
  Lookup lookup(display.get());
  const auto window = lookup.find(std::string(windows.main_title));
  if (window) lookup.restore_and_activate(*window);
  XSync(display.get(), False);
  return window.has_value();
}

}  // namespace zorvanel::platform
