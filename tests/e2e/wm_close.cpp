// Closes windows the way a window manager does when the user clicks the frame's close
// button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to every window
// on $DISPLAY whose title (_NET_WM_NAME, else WM_NAME) is exactly the argument and that
// takes part in that protocol. xdotool can only destroy or kill a window, which skips the
// application's own close handling.
//
//   wm_close "Zorvanel — chat"
//
// Exit 0 when at least one window was asked, 1 when none has that title, 2 on a usage or
// display error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Atoms {
  Atom net_wm_name;
  Atom utf8_string;
  Atom wm_protocols;
  Atom wm_delete_window;
};

bool text_property(Display* display, Window window, Atom property, Atom type, std::string& out) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool found = data != nullptr && actual_type == type && format == 8;
  if (found) out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return found;
}

std::string title_of(Display* display, Window window, const Atoms& atoms) {
  std::string title;
  if (text_property(display, window, atoms.net_wm_name, atoms.utf8_string, title)) return title;
  if (text_property(display, window, XA_WM_NAME, XA_STRING, title)) return title;
  return {};
}

bool takes_delete(Display* display, Window window, const Atoms& atoms) {
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == atoms.wm_delete_window;
  if (protocols) XFree(protocols);
  return found;
}

void collect(Display* display, Window window, const Atoms& atoms, const std::string& title, std::vector<Window>& out) {
  if (title_of(display, window, atoms) == title && takes_delete(display, window, atoms)) out.push_back(window);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) collect(display, children[i], atoms, title, out);
  if (children) XFree(children);
}

// Windows of other clients may go while the tree is read: their errors are expected (the
// default handler would end the program, as if no window had the title).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "wm_close: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  const Atoms atoms{XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                    XInternAtom(display, "WM_PROTOCOLS", False), XInternAtom(display, "WM_DELETE_WINDOW", False)};
  std::vector<Window> targets;
  collect(display, DefaultRootWindow(display), atoms, argv[1], targets);
  for (Window window : targets) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atoms.wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atoms.wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return targets.empty() ? 1 : 0;
}
