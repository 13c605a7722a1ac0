// Runs on an X server of its own (Xvfb, no window manager), so that the input focus it
// checks is not moved by other tests sharing a display. Where a window manager would
// iconify a window, the test does what the manager does: it unmaps the window and marks
// it Iconic in WM_STATE.
#include <gtest/gtest.h>

// Before Xlib, whose macro Status would clash with ours.
#include "platform/platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zorvanel::platform {
namespace {

// On X11 the launcher's windows are found by the main window's title alone.
bool bring_titled_to_front(std::string_view title) {
  return bring_window_to_front({.window_class = "ZorvanelWindow", .main_title = title});
}

// Starts Xvfb on a free display number and points DISPLAY at it.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);  // -displayfd 3: Xvfb writes its display number there when ready
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      // -noreset: without it the display resets whenever its last client leaves, refusing
      // whoever connects meanwhile, as the next test does.
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class WindowLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateDisplay(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr) << "Xvfb did not start";
    title_ = "Zorvanel test " + std::to_string(::getpid());
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  Window make_window(Window parent = 0) {
    Window w = XCreateSimpleWindow(d_, parent ? parent : DefaultRootWindow(d_), 0, 0, 100, 80, 0, 0, 0);
    XMapWindow(d_, w);
    XSync(d_, False);
    return w;
  }
  void set_utf8_title(Window w, const std::string& t) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    XSync(d_, False);
  }
  void set_legacy_title(Window w, const std::string& t) {
    XStoreName(d_, w, t.c_str());
    XSync(d_, False);
  }
  void iconify_as_a_window_manager_would(Window w) {
    const unsigned long state[2] = {IconicState, None};
    const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
    XChangeProperty(d_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }
  int map_state(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return a.map_state;
  }
  Window focus() {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(d_, &f, &revert);
    return f;
  }

  static inline PrivateDisplay* server_ = nullptr;
  Display* d_ = nullptr;
  std::string title_;
};

// Each test connects anew after the one before closed its connection, which leaves the
// display without clients: it must take the next one at once instead of resetting first.
TEST_F(WindowLookup, TheDisplayTakesTheNextClientAtOnce) {
  XCloseDisplay(d_);
  d_ = nullptr;
  for (int i = 0; i < 50; ++i) {
    Display* next = XOpenDisplay(nullptr);
    ASSERT_NE(next, nullptr) << "refused after " << i << " clients";
    XCloseDisplay(next);
  }
}

TEST_F(WindowLookup, MissingTitleIsNotFound) { EXPECT_FALSE(bring_titled_to_front(title_ + " that nobody shows")); }

TEST_F(WindowLookup, OnlyTheExactTitleMatches) {
  const Window w = make_window();
  set_utf8_title(w, title_ + " — chat");
  EXPECT_FALSE(bring_titled_to_front(title_));
  EXPECT_FALSE(bring_titled_to_front(title_ + " — cha"));
  EXPECT_TRUE(bring_titled_to_front(title_ + " — chat"));
}

TEST_F(WindowLookup, FoundByEitherTitlePropertyAndFocused) {
  const Window utf8 = make_window();
  set_utf8_title(utf8, title_ + " utf8");
  const Window legacy = make_window();
  set_legacy_title(legacy, title_ + " legacy");
  // A client inside a frame, as a reparenting window manager leaves it.
  const Window frame = make_window();
  const Window framed = make_window(frame);
  set_legacy_title(framed, title_ + " framed");

  for (auto [window, title] : {std::pair{utf8, title_ + " utf8"}, std::pair{legacy, title_ + " legacy"},
                               std::pair{framed, title_ + " framed"}}) {
    EXPECT_TRUE(bring_titled_to_front(title)) << title;
    EXPECT_EQ(focus(), window) << title;
  }
}

TEST_F(WindowLookup, IconifiedWindowIsRestored) {
  const Window w = make_window();
  set_utf8_title(w, title_);
  iconify_as_a_window_manager_would(w);
  ASSERT_EQ(map_state(w), IsUnmapped);
  EXPECT_TRUE(bring_titled_to_front(title_));
  EXPECT_EQ(map_state(w), IsViewable);
  EXPECT_EQ(focus(), w);
}

}  // namespace
}  // namespace zorvanel::platform
