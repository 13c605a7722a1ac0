// One launcher at a time: a second start never runs beside the first, on Windows with or
// without a window of the first to bring back. The first launcher is the test process, the
// second a process of its own.
#include "app/detail/single_instance.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.hpp"

#ifdef _WIN32
#include <windows.h>

#include <future>
#include <thread>

#include "platform/process.hpp"
#include "shell/window_class.hpp"
#include "support/windows/desktop.hpp"
#else
#include <unistd.h>

#include <cstdlib>

#include "support/in_child.hpp"
#endif

namespace zorvanel {
namespace {

#ifdef _WIN32

// The second start: support/windows/single_instance_probe.cpp, 0 when it left, 1 when it
// would have started.
std::optional<int> second_start() {
  platform::ProcessSpec spec;
  spec.program = platform::executable_path()->parent_path() / L"zorvanel_single_instance_probe.exe";
  spec.pipe_output = false;
  auto child = platform::start_process(spec);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return child.ok() ? (*child)->wait() : std::nullopt;
}

// A window of the host's class, made and served by a thread of its own as the launcher's
// main thread serves its windows (another process restoring it waits for that thread).
class HostWindow {
 public:
  HostWindow(const std::wstring& title, int show) {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([&made, &title, show] {
      const std::wstring name(shell::kWin32WindowClass.begin(), shell::kWin32WindowClass.end());
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = [](HWND w, UINT message, WPARAM wp, LPARAM lp) -> LRESULT {
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(w, message, wp, lp);
      };
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = name.c_str();
      RegisterClassExW(&wc);
      const HWND w = CreateWindowExW(0, name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 560, 760, nullptr,
                                     nullptr, wc.hInstance, nullptr);
      if (w) ShowWindow(w, show);
      made.set_value(w);
      if (!w) return;
      for (MSG m; GetMessageW(&m, nullptr, 0, 0) > 0;) DispatchMessageW(&m);
    });
    window_ = window.get();
  }
  ~HostWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND get() const { return window_; }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
};

TEST(SingleInstance, TheNameIsTheLaunchersOwnAndASecondStartLeaves) {
  EXPECT_EQ(second_start(), 1);  // nobody holds the name: it would start
  ASSERT_TRUE(acquire_single_instance());
  // The name by which every launcher version finds the one that runs.
  const HANDLE named = OpenMutexW(SYNCHRONIZE, FALSE, L"ZorvanelLauncher-SingleInstance-v1");
  EXPECT_NE(named, nullptr);
  if (named) CloseHandle(named);
  // The first one shows no window (still starting, or closing its last): the second
  // leaves all the same.
  EXPECT_EQ(second_start(), 0);
}

TEST(SingleInstanceDesktop, ASecondStartBringsTheChatWindowBackWhenItIsTheOnlyOne) {
  ZL_NEEDS_DESKTOP();
  ASSERT_NE(platform::hold_instance_name(kInstanceName), platform::InstanceName::Failed);
  const HostWindow chat(L"Zorvanel — chat", SW_SHOWMINIMIZED);
  ASSERT_NE(chat.get(), nullptr);
  ASSERT_TRUE(IsIconic(chat.get()));
  EXPECT_EQ(second_start(), 0);
  EXPECT_FALSE(IsIconic(chat.get()));
  EXPECT_EQ(GetForegroundWindow(), chat.get());
}

#else

using test::in_child;

TEST(SingleInstance, ASecondStartLeavesWithoutAWindowToBringBack) {
  // The name belongs to the user and the X display: here a display no launcher shows a
  // window on, nor could (it does not exist).
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", (":zorvanel-test-" + std::to_string(::getpid())).c_str(), 1);
  struct Restore {
    const std::optional<std::string>& saved;
    ~Restore() { saved ? ::setenv("DISPLAY", saved->c_str(), 1) : ::unsetenv("DISPLAY"); }
  } restore{saved};
  const auto second_start = [] { return in_child([] { return acquire_single_instance() ? 1 : 0; }); };
  EXPECT_EQ(second_start(), 1);  // nobody holds the name: it would start
  ASSERT_TRUE(acquire_single_instance());
  EXPECT_EQ(second_start(), 0);
}

#endif

}  // namespace
}  // namespace zorvanel
