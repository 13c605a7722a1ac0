// The Win32 side of the WebView2 host: its start, the top-level windows and what the
// window system tells them (size, scale, focus, close), the loop, the jobs other threads
// post to the main thread, and the timers.
#include <algorithm>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "platform/wide_text.hpp"
#include "shell/host_guard.hpp"
#include "shell/shell.hpp"
#include "shell/web_message_channel.hpp"
#include "shell/window_class.hpp"
#include "shell/win/detail/host.hpp"
#include "shell/win/detail/webview2_backend.hpp"

namespace zorvanel::shell::win {
namespace {

// Logger for every error line of this host, all under the "shell" name.
const log::Logger kLog{"shell"};

// Each char of the shared class name becomes one wchar_t, so the registered class carries the same
// text the shell names.
const std::wstring kWindowClass(kWin32WindowClass.begin(), kWin32WindowClass.end());
// Class of the hidden message-only window that receives posted jobs and timer ticks.
constexpr const wchar_t* kPumpClass = L"ZorvanelShellPump";
// Private message posted to the pump window to drain the job queue; messages from WM_APP up are
// free for an application's own use.
constexpr UINT kRunJobs = WM_APP + 1;
// One style serves both creating windows and computing their outer size, so the client area comes
// out as asked.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// ---- scale ----------------------------------------------------------------------------
// The scale calls of Windows 10 1607 and later, looked up at run time: imported, they
// would keep the executable from starting at all on an older system, which then never
// shows the launcher's own notice that it is not supported. Without them the system's
// scale serves, as such a system has one scale for every window.
struct DpiCalls {
  // Each pointer stays null when user32 lacks that call, so every caller tests it before calling.
  UINT(WINAPI* for_window)(HWND) = nullptr;
  UINT(WINAPI* for_system)() = nullptr;
  BOOL(WINAPI* adjust_rect)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
};

// Looks `name` up in the user32 already loaded in the process and casts it to F; null when either
// lookup fails.
template <class F>
F user32_call(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// Resolved once on first use (a function-local static initialises thread-safely) and shared by
// every scale helper below.
const DpiCalls& dpi_calls() {
  static const DpiCalls calls{
      .for_window = user32_call<UINT(WINAPI*)(HWND)>("GetDpiForWindow"),
      .for_system = user32_call<UINT(WINAPI*)()>("GetDpiForSystem"),
      .adjust_rect = user32_call<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi"),
  };
  return calls;
}

// Without the call, falls back to the screen's horizontal pixels per inch, and to 96 when even
// that is unavailable or zero.
UINT system_dpi() {
  if (dpi_calls().for_system) return dpi_calls().for_system();
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// A null hwnd or a missing per-window call gives the system scale; a zero answer becomes 96 so
// scaled never multiplies by zero.
UINT dpi_of(HWND hwnd) {
  const UINT dpi = hwnd && dpi_calls().for_window ? dpi_calls().for_window(hwnd) : system_dpi();
  return dpi == 0 ? 96 : dpi;
}

// Logical to physical pixels against 96 per inch: 800 at 144 dpi gives 800*144/96 = 1200; MulDiv
// rounds instead of truncating.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  // The rectangle grows by the frame and caption drawn at that dpi, so an 800x600 client at 144
  // dpi becomes 1200x900 plus borders.
  if (dpi_calls().adjust_rect) dpi_calls().adjust_rect(&r, kWindowStyle, FALSE, 0, dpi);
  else AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);  // the system's scale, the only one there
  return {r.right - r.left, r.bottom - r.top};
}

// Returns null when a side is not positive or the byte count is not width*height*4 (a 2x2 icon
// needs exactly 16 bytes).
HICON icon_from_rgba(const HostSettings& settings) {
  const int w = settings.icon_width, h = settings.icon_height;
  if (w <= 0 || h <= 0 || settings.icon_rgba.size() != static_cast<std::size_t>(w) * h * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = w;
  header.bV5Height = -h;  // top-down rows, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // With BI_BITFIELDS and these masks each 32-bit pixel lies in memory as B, G, R, A bytes, the
  // order the loop below writes.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  // CreateDIBSection hands back the pixel memory through `bits`; without it nothing can be
  // written.
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {  // RGBA to BGRA
    out[i * 4 + 0] = settings.icon_rgba[i * 4 + 2];
    out[i * 4 + 1] = settings.icon_rgba[i * 4 + 1];
    out[i * 4 + 2] = settings.icon_rgba[i * 4 + 0];
    out[i * 4 + 3] = settings.icon_rgba[i * 4 + 3];
  }
  // ICONINFO needs a 1-bit mask; with a 32-bit colour bitmap carrying alpha, the icon's
  // transparency comes from the alpha bytes.
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are freed here and the caller owns only the
  // returned icon.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace

std::string hresult_text(HRESULT hr) {
  char text[16];
  // Eight upper-case hex digits, e.g. E_FAIL as "0x80004005"; 16 chars hold "0x", the digits and
  // the terminator.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// On failure logs the call, the window's label (or "-") and the code, so callers may drop the
// returned bool.
bool checked(HRESULT hr, std::string_view call, const HostWindow* window) {
  if (SUCCEEDED(hr)) return true;
  kLog.error("a web view call failed", {{"call", std::string(call)},
                                        {"window", window ? window->label : std::string("-")},
                                        {"error", hresult_text(hr)}});
  return false;
}

void tell_player(const std::wstring& text) {
  // No owner window, so the box shows even when no window exists.
  MessageBoxW(nullptr, text.c_str(), L"Zorvanel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// ---- start ------------------------------------------------------------------------------------

Status WebView2Backend::register_classes(const HostSettings& settings) {
  // Built before the class so every window of it gets this icon, large and small; null leaves the
  // system default.
  icon_ = icon_from_rgba(settings);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WebView2Backend::window_proc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass.c_str();
  wc.hIcon = icon_;
  wc.hIconSm = icon_;
  if (!RegisterClassExW(&wc))
    return fail("shell: the window class could not be registered (error " + std::to_string(GetLastError()) + ")");
  WNDCLASSEXW pump{};
  pump.cbSize = sizeof pump;
  pump.lpfnWndProc = &WebView2Backend::pump_proc;
  pump.hInstance = instance_;
  pump.lpszClassName = kPumpClass;
  if (!RegisterClassExW(&pump)) return fail("shell: the window class could not be registered");
  // HWND_MESSAGE makes a message-only window: never shown, it only receives what is posted or sent
  // to it, here jobs and timers.
  pump_ = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  if (!pump_) return fail("shell: the message window could not be created");
  // pump_proc finds the backend through GWLP_USERDATA; until this line its messages go to
  // DefWindowProcW.
  SetWindowLongPtrW(pump_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

Result<HostInfo> WebView2Backend::start(WindowEvents& events, const HostSettings& settings) {
  events_ = &events;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // RPC_E_CHANGED_MODE means COM was already set up on this thread in another mode; start goes on
  // with that.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return fail("shell: COM could not be set up (" + hresult_text(com) + ")");
  TRY(register_classes(settings));
  TRY(create_environment());
  HostInfo info;
  info.origin = kOrigin;
  TaskString version;
  // A failed version query is logged by checked and leaves engine_version empty; start still
  // succeeds.
  if (checked(environment_->get_BrowserVersionString(version.put()), "Environment.get_BrowserVersionString"))
    info.engine_version = platform::narrow(version.text());
  return info;
}

// ---- windows ---------------------------------------------------------------------------------

Status WebView2Backend::create_window(WindowId window, const WindowSettings& settings) {
  // The record must sit in host_windows_ before CreateWindowExW, since WM_NCCREATE and later
  // messages reach it through the pointer `w` passed as the create parameter.
  auto owned = std::make_unique<HostWindow>();
  HostWindow* w = owned.get();
  w->host = this;
  w->id = window;
  w->label = settings.label;
  w->width = settings.width;
  w->height = settings.height;
  w->min_width = settings.min_width;
  w->min_height = settings.min_height;
  // The message channel script goes first, then the window's own scripts in their given order.
  w->scripts.emplace_back(kWebMessageChannelScript);
  for (const auto& script : settings.scripts) w->scripts.emplace_back(script.source);

  // First sized at the system scale, as the monitor the window lands on is only known once it
  // exists.
  SIZE size = outer_size(settings.width, settings.height, system_dpi());
  host_windows_.emplace(window, std::move(owned));
  HWND hwnd = CreateWindowExW(0, kWindowClass.c_str(), platform::widen(settings.title).c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance_, w);
  if (!hwnd) {
    DWORD error = GetLastError();
    // A window that was never created leaves no record behind.
    host_windows_.erase(window);
    return fail("shell: the window could not be created (error " + std::to_string(error) + ")");
  }
  // On a monitor of another scale than the system's, the size follows the window's own.
  if (UINT dpi = dpi_of(hwnd); dpi != system_dpi()) {
    SIZE own = outer_size(settings.width, settings.height, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, own.cx, own.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  if (HRESULT hr = create_web_view(*w); FAILED(hr)) {
    // DestroyWindow sends WM_DESTROY, so window_gone erases the record and reports
    // window_destroyed before fail returns.
    DestroyWindow(hwnd);  // reports the window gone; the shell forgets it
    return fail("shell: the web view could not be created (" + hresult_text(hr) + ")");
  }
  return {};
}

void WebView2Backend::show(WindowId window) {
  with_hwnd(window, [](HWND w) { ShowWindow(w, SW_SHOW); });
}

void WebView2Backend::hide(WindowId window) {
  with_hwnd(window, [](HWND w) { ShowWindow(w, SW_HIDE); });
}

void WebView2Backend::unminimize(WindowId window) {
  with_hwnd(window, [](HWND w) {
    // Only a minimised window is restored; a maximised one is left maximised.
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  });
}

void WebView2Backend::set_always_on_top(WindowId window, bool on_top) {
  with_hwnd(window, [on_top](HWND w) {
    // Changes only the topmost band of the z-order; position and size are kept.
    SetWindowPos(w, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  });
}

// Raised as the shell's contract has it: a minimised window comes back first.
void WebView2Backend::focus(WindowId window) {
  HostWindow* w = find(window);
  if (!w || !w->hwnd) return;
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  SetForegroundWindow(w->hwnd);
  if (w->controller) {
    checked(w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "Controller.MoveFocus", w);
  } else {
    // Without a controller yet, the focus request is kept in pending_focus instead of being lost.
    w->pending_focus = true;
  }
}

void WebView2Backend::destroy(WindowId window) {
  with_hwnd(window, [](HWND w) { DestroyWindow(w); });
}

// ---- window messages --------------------------------------------------------------------------

LRESULT CALLBACK WebView2Backend::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE's create parameter is the HostWindow given to CreateWindowExW; the record learns
  // its hwnd and is stored for every later message.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* w = static_cast<HostWindow*>(create->lpCreateParams);
    w->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  }
  auto* w = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO comes first) and after window_gone cleared the
  // pointer get default handling.
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  // Nothing may leave a window procedure.
  LRESULT result = 0;
  // When guarded answers false, the message falls back to the default procedure.
  if (guarded("a window message could not be handled", [&] { result = w->host->handle(*w, msg, wp, lp); })) {
    return result;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT WebView2Backend::handle(HostWindow& w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      // The web view's bounds follow the client area in physical pixels; before the controller
      // exists there is nothing to resize.
      if (w.controller) {
        RECT client{};
        GetClientRect(w.hwnd, &client);
        checked(w.controller->put_Bounds(client), "Controller.put_Bounds", &w);
      }
      return 0;
    case WM_MOVE:
      if (w.controller) w.controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_GETMINMAXINFO: {
      if (w.min_width > 0 || w.min_height > 0) {
        // Minimums are logical pixels at the window's current dpi: 400x300 at 120 dpi is a 500x375
        // client plus frame.
        SIZE least = outer_size(w.min_width, w.min_height, dpi_of(w.hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {least.cx, least.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // lp holds the system's suggested outer rectangle at the new scale; adopting it keeps the
      // logical size, and the WM_SIZE it causes resizes the web view.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      // Keyboard focus given to the frame is passed on to the web view; the result goes unchecked
      // here.
      if (w.controller) w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Returning 0 instead of calling DefWindowProcW keeps the window open, since the default
      // would destroy it.
      events_->close_requested(w.id, CloseRequest::Frame);  // the shell decides; nothing closes here
      return 0;
    case WM_DESTROY: window_gone(w); return 0;
    default: return DefWindowProcW(w.hwnd, msg, wp, lp);
  }
}

void WebView2Backend::window_gone(HostWindow& w) {
  const WindowId id = w.id;
  // Cleared first so messages arriving during teardown get default handling instead of reaching
  // this record.
  SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, 0);
  if (w.controller) w.controller->Close();
  auto it = host_windows_.find(id);
  // `gone` keeps the record alive until this function returns, so `w` stays valid after the erase.
  std::unique_ptr<HostWindow> gone;
  if (it != host_windows_.end()) {
    gone = std::move(it->second);
    host_windows_.erase(it);
  }
  // Reported with the id copied before the record left the map.
  events_->window_destroyed(id);
}

// ---- the loop, posted jobs and timers ---------------------------------------------------------

LRESULT CALLBACK WebView2Backend::pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == kRunJobs) {
    // Not wrapped in guarded, as run_jobs guards each job itself.
    self->run_jobs();
    return 0;
  }
  if (msg == WM_TIMER) {
    guarded("a timer failed", [&] { self->fire_timer(wp); });
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WebView2Backend::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  PostMessageW(pump_, kRunJobs, 0, 0);
}

// Each job on its own: one that throws loses only itself, and the jobs behind it (a page's
// answer among them) still run in this pass.
void WebView2Backend::run_jobs() {
  // Jobs stay queued until run_loop sets loop_running_ and posts kRunJobs.
  if (!loop_running_) return;  // run_loop takes them when it starts
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(jobs_mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    guarded("work for the main thread failed", job);
  }
}

void WebView2Backend::run_loop() {
  // Set before the post below so its kRunJobs drains jobs posted before the loop started.
  loop_running_ = true;
  PostMessageW(pump_, kRunJobs, 0, 0);
  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  loop_running_ = false;
}

TimerId WebView2Backend::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  // Ids count up from next_timer_ and double as the Win32 timer id on the pump window, so each
  // start gets its own timer.
  TimerId id = next_timer_++;
  timers_.emplace(id, std::move(fire));
  SetTimer(pump_, static_cast<UINT_PTR>(id),
           static_cast<UINT>(std::max<std::int64_t>(delay.count(), USER_TIMER_MINIMUM)), nullptr);
  return id;
}

void WebView2Backend::cancel_timer(TimerId timer) {
  // KillTimer on an unknown id fails quietly and erasing a missing key does nothing, so a second
  // cancel has no effect.
  KillTimer(pump_, static_cast<UINT_PTR>(timer));
  timers_.erase(timer);
}

void WebView2Backend::fire_timer(UINT_PTR timer) {
  // Win32 timers repeat; killing it at the first tick makes it fire once.
  KillTimer(pump_, timer);
  auto it = timers_.find(static_cast<TimerId>(timer));
  if (it == timers_.end()) return;
  // Moved out and erased before the call, so the callback may start or cancel timers, its own id
  // included, without touching a live entry.
  auto fire = std::move(it->second);
  timers_.erase(it);
  fire();
}

std::unique_ptr<WindowBackend> make_webview2_backend() { return std::make_unique<WebView2Backend>(); }

}  // namespace zorvanel::shell::win

namespace zorvanel {

Result<int> run_shell(const shell::AppConfig& config, ShellOptions options) {
  // The host lives until the process ends, as the shell on it does.
  auto* backend = shell::win::make_webview2_backend().release();
  return shell::run_shell_on(*backend, config, std::move(options));
}

}  // namespace zorvanel
