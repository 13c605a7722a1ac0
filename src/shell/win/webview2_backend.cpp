// The Win32/WebView2 host behind the shell's window table. Everything here runs on the
// thread that called start() (the main thread), but post(), which other threads call.
#include "shell/win/detail/webview2_backend.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "shell/shell.hpp"
#include "shell/shell_core.hpp"
#include "shell/web_message_channel.hpp"
#include "shell/win/detail/com.hpp"

namespace zorvanel::shell::win {
namespace {

// Every log line from this backend carries the "shell" logger name.
const log::Logger kLog{"shell"};

constexpr const wchar_t* kWindowClass = L"ZorvanelWindow";
// The class of the hidden message-only window that receives posted jobs and timer ticks, so both
// run on the thread that created it.
constexpr const wchar_t* kPumpClass = L"ZorvanelShellPump";
// A private message in the WM_APP range, posted to the pump window to make it drain the job queue.
constexpr UINT kRunJobs = WM_APP + 1;
// Both the first size and the minimum track size are computed from this style, so the frame added
// around the client area matches what the windows really have.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
// Where the player gets the runtime (the Evergreen installer is offered there).
constexpr const wchar_t* kRuntimePage = L"https://developer.microsoft.com/microsoft-edge/webview2/";

#if defined(ZORVANEL_WEBVIEW_DEVELOPER_TOOLS)
// The one switch for both developer tools and the default context menus, applied to every web view
// in configure().
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of exactly that length. Empty input returns early.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of widen(): UTF-16 to UTF-8, measured first and then written into a string of
// exactly the measured length.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Formats a status as eight upper-case hex digits, so E_ABORT reads "0x80004004". That is 11
// characters with the terminator, which fits the 16-byte buffer.
std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The folder of the running executable, with a trailing backslash.
std::wstring executable_folder() {
  // Starts at MAX_PATH and doubles while the name fills the whole buffer, because a result equal
  // to the buffer size means the path was cut short (260, then 520, and so on).
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A failed lookup yields an empty folder, so the caller ends up asking for a bare
    // "WebView2Loader.dll".
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything up to and including the last separator, so ".../bin/app.exe" gives
  // ".../bin/".
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The web view's own data (its cache, the pages' local storage) in the user's local
// application data: machine-local browser state that must not roam with the profile, in a
// folder the user can always write, whichever data folder the launcher itself uses.
std::wstring web_view_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  // KF_FLAG_CREATE makes the local application data folder exist before its path is returned.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\zorvanel\\WebView2";
  }
  // The returned buffer is released whether or not the lookup succeeded; an empty result makes
  // create_environment pass nullptr, so the web view uses its own default data folder.
  CoTaskMemFree(local);
  return folder;
}

// A blocking error box with no owner window. It is used only when start-up fails, before any
// window of the shell exists.
void tell_player(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), L"Zorvanel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Player-facing text, in Russian, for a loader library that is missing or cannot be loaded; it
// includes the Win32 error number.
std::wstring loader_missing_text(DWORD error) {
  return L"Не удалось запустить Zorvanel: рядом с программой нет файла WebView2Loader.dll, "
         L"или его не удаётся загрузить (ошибка " +
         std::to_wstring(error) +
         L").\n\nЭтот файл входит в комплект лаунчера: скачайте лаунчер заново и положите "
         L"WebView2Loader.dll в одну папку с zorvanel-launcher.exe.";
}

// Player-facing text for a runtime that cannot be found or started; it includes the HRESULT in hex
// and points to the runtime download page.
std::wstring runtime_missing_text(HRESULT hr) {
  return L"Не удалось запустить Zorvanel: не найдена или не запускается среда Microsoft Edge "
         L"WebView2 Runtime, в которой лаунчер показывает своё окно (код " +
         widen(hresult_text(hr)) + L").\n\nУстановите WebView2 Runtime (Evergreen) со страницы " + kRuntimePage +
         L" и запустите лаунчер снова.";
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Converts logical (96-dpi) pixels to device pixels with MulDiv rounding: 800 at 144 dpi gives
// 1200.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
  // The client rectangle is scaled first and only then grown by the frame for that DPI, so borders
  // and caption use the monitor's own metrics.
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&r, kWindowStyle, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

UINT dpi_of(HWND hwnd) {
  // With no window the system DPI is used. A result of 0 falls back to 96, so scaled() never
  // multiplies by zero.
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : GetDpiForSystem();
  return dpi == 0 ? 96 : dpi;
}

class WebView2Backend;

// One entry per shell window. It is owned by views_, and its address is stored in the HWND's user
// data, so window_proc can reach it.
struct View {
  // window_proc reads the backend from here, because a static window procedure has no this.
  WebView2Backend* owner = nullptr;
  WindowId id = 0;
  std::string label;
  // Set in WM_NCCREATE, during CreateWindowExW, and not when create_window returns.
  HWND hwnd = nullptr;
  int width = 800, height = 600, min_width = 0, min_height = 0;
  // Scripts injected into every new document in this order; the web message channel script is
  // always first.
  std::vector<std::string> scripts;
  // The controller and web view both stay null until web_view_ready runs. Until then, load_page,
  // load_blank and focus only record pending requests.
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> web_view;
  // What the shell asked for before the web view was there.
  std::optional<std::string> pending_url;
  // Wins over pending_url in apply_pending: when both are set, the URL is dropped.
  bool pending_blank = false;
  bool pending_focus = false;
  // The host's own empty document is on its way: its navigation is not the shell's to judge.
  bool blank_navigation = false;
};

// The single WindowBackend implementation for Windows. All its state except the job queue is
// touched only on the thread that runs start() and run_loop().
class WebView2Backend final : public WindowBackend {
 public:
  Result<HostInfo> start(WindowEvents& events, const HostSettings& settings) override;
  Status create_window(WindowId window, const WindowSettings& settings) override;
  void load_page(WindowId window, const std::string& url) override;
  void load_blank(WindowId window) override;
  void run_script(WindowId window, std::string_view script) override;
  // show, hide, unminimize and set_always_on_top silently do nothing for an unknown id or a view
  // without a window.
  void show(WindowId window) override {
    with_hwnd(window, [](HWND w) { ShowWindow(w, SW_SHOW); });
  }
  void hide(WindowId window) override {
    with_hwnd(window, [](HWND w) { ShowWindow(w, SW_HIDE); });
  }
  void unminimize(WindowId window) override {
    with_hwnd(window, [](HWND w) {
      // SW_RESTORE is used only for a minimized window, so a maximized window is not un-maximized.
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  void set_always_on_top(WindowId window, bool on_top) override {
    with_hwnd(window, [on_top](HWND w) {
      SetWindowPos(w, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    });
  }
  void focus(WindowId window) override;
  void destroy(WindowId window) override;
  void run_loop() override;
  // Posts WM_QUIT, which makes GetMessageW in run_loop return 0 and end the loop.
  void quit() override { PostQuitMessage(0); }
  void post(std::function<void()> job) override;
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel_timer(TimerId timer) override;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  Status register_classes(const HostSettings& settings);
  Status create_environment();
  void web_view_ready(WindowId window, HRESULT hr, ICoreWebView2Controller* controller);
  void configure(View& view);
  void add_handlers(View& view);
  void apply_pending(View& view);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void page_message(WindowId window, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT navigation_starting(WindowId window, ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  LRESULT handle(View& view, UINT msg, WPARAM wp, LPARAM lp);
  void window_gone(View& view);
  void run_jobs();
  void fire_timer(UINT_PTR timer);
  // Returns a pointer owned by views_. It becomes dangling once window_gone erases that entry.
  View* find(WindowId window) {
    auto it = views_.find(window);
    return it == views_.end() ? nullptr : it->second.get();
  }
  template <class F>
  void with_hwnd(WindowId window, F&& fn) {
    if (View* v = find(window); v && v->hwnd) fn(v->hwnd);
  }

  WindowEvents* events_ = nullptr;
  // Module handle of the executable, used both to register the classes and to create the windows.
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  // The message-only window that receives kRunJobs and WM_TIMER; post() and the timer functions
  // need it.
  HWND pump_ = nullptr;
  HICON icon_ = nullptr;
  ComRef<ICoreWebView2Environment> environment_;
  std::map<WindowId, std::unique_ptr<View>> views_;
  // False until run_loop starts, so a kRunJobs that arrives earlier (for example during the nested
  // loop in create_environment) leaves the queue untouched.
  bool loop_running_ = false;

  // Guards only jobs_, the one member that post() touches from other threads.
  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;

  // Callbacks keyed by TimerId. The same number is used as the Win32 timer id on pump_, so
  // fire_timer can map WM_TIMER back to its callback.
  std::map<TimerId, std::function<void()>> timers_;
  // Ids start at 1 and only grow, so a fired or cancelled id is never handed out again.
  TimerId next_timer_ = 1;
};

// ---- start ------------------------------------------------------------------------------------

HICON icon_from_rgba(const HostSettings& settings) {
  const int w = settings.icon_width, h = settings.icon_height;
  // Gives up unless there are exactly four bytes per pixel: a 32x32 icon needs 4096 bytes. Any
  // other size means no icon, and the class falls back to the default one.
  if (w <= 0 || h <= 0 || settings.icon_rgba.size() != static_cast<std::size_t>(w) * h * 4) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = w;
  // A negative height makes a top-down DIB, so the first row of the input is the top row of the
  // icon.
  header.bV5Height = -h;  // top-down rows, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // The masks declare 0xAARRGGBB pixels, which in memory are B, G, R, A: this is why the loop
  // below swaps the red and blue bytes.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  // The screen DC is needed only to create the DIB section, so it is released straight after.
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {  // RGBA to BGRA
    out[i * 4 + 0] = settings.icon_rgba[i * 4 + 2];
    out[i * 4 + 1] = settings.icon_rgba[i * 4 + 1];
    out[i * 4 + 2] = settings.icon_rgba[i * 4 + 0];
    out[i * 4 + 3] = settings.icon_rgba[i * 4 + 3];
  }
  // With a 32-bit colour bitmap carrying alpha, the icon's transparency comes from the alpha
  // bytes; the monochrome mask is only there because ICONINFO needs one.
  HBITMAP mask = CreateBitmap(w, h, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own copies of the bitmaps, so both can be deleted here.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

Status WebView2Backend::register_classes(const HostSettings& settings) {
  // The same handle serves as both the large and the small class icon. It may be null.
  icon_ = icon_from_rgba(settings);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WebView2Backend::window_proc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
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
  // HWND_MESSAGE makes this a message-only window: it is never shown and receives no broadcasts,
  // and exists only to carry posted jobs and timers.
  pump_ = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  if (!pump_) return fail("shell: the message window could not be created");
  // pump_proc reads the backend from user data. Messages sent during creation, before this line,
  // therefore go straight to DefWindowProcW.
  SetWindowLongPtrW(pump_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return {};
}

// Loads WebView2Loader.dll from the executable's folder (never from the search path) and
// creates the web view's environment, waiting for it here: nothing else runs yet.
Status WebView2Backend::create_environment() {
  std::wstring loader_path = executable_folder() + L"WebView2Loader.dll";
  // Loads from a full path, so the loader is taken only from the executable's folder.
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the loader's own dependencies resolve from that folder
  // too.
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) {
    DWORD error = GetLastError();
    tell_player(loader_missing_text(error));
    return fail("shell: WebView2Loader.dll could not be loaded from " + narrow(loader_path) + " (error " +
                std::to_string(error) + ")");
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  // The export name is looked up by hand, so a library with the right file name but the wrong
  // contents is reported to the player as a missing loader.
  if (!create) {
    tell_player(loader_missing_text(GetLastError()));
    return fail("shell: WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
  }
  // E_PENDING is the "not called yet" mark. The completion handler replaces it, and the wait loop
  // below stops as soon as it changes.
  HRESULT outcome = E_PENDING;
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this, &outcome](HRESULT hr, ICoreWebView2Environment* env) {
            // A success that brings no environment counts as E_POINTER, so environment_ is set
            // only when there is a real object to keep.
            outcome = SUCCEEDED(hr) && !env ? E_POINTER : hr;
            if (SUCCEEDED(outcome)) environment_ = ComRef<ICoreWebView2Environment>::share(env);
            return S_OK;
          });
  std::wstring data = web_view_data_folder();
  // A null data folder lets the runtime choose its default location. The completion handler runs
  // later, from messages dispatched on this thread.
  HRESULT hr = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, handler.get());
  if (SUCCEEDED(hr)) {
    MSG msg;
    // Pumps messages until the handler has run. If WM_QUIT arrives first, GetMessageW returns 0
    // and the wait ends with the outcome still pending.
    while (outcome == E_PENDING && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // A wait that ended without an answer becomes E_ABORT, which is reported to the player like
    // any runtime failure.
    hr = outcome == E_PENDING ? E_ABORT : outcome;
  }
  if (FAILED(hr)) {
    tell_player(runtime_missing_text(hr));
    return fail("shell: the WebView2 runtime could not be started (" + hresult_text(hr) + ")");
  }
  kLog.info("web view ready", {{"data_folder", narrow(data)}});
  return {};
}

Result<HostInfo> WebView2Backend::start(WindowEvents& events, const HostSettings& settings) {
  events_ = &events;
  // An apartment-threaded COM set-up on this thread is required for WebView2. RPC_E_CHANGED_MODE
  // means COM is already set up here in another mode, and start carries on.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return fail("shell: COM could not be set up (" + hresult_text(com) + ")");
  // Classes and the pump window come first: create_environment then dispatches messages, which may
  // include posted jobs for the pump.
  TRY(register_classes(settings));
  TRY(create_environment());
  HostInfo info;
  info.origin = kOrigin;
  TaskString version;
  // The engine version is optional: if the string cannot be read, HostInfo keeps its default
  // engine_version and start still succeeds.
  if (SUCCEEDED(environment_->get_BrowserVersionString(version.put()))) info.engine_version = narrow(version.text());
  return info;
}

// ---- windows ---------------------------------------------------------------------------------

Status WebView2Backend::create_window(WindowId window, const WindowSettings& settings) {
  // The View is built completely before the window exists, because WM_NCCREATE, inside
  // CreateWindowExW, links it to the HWND.
  auto view = std::make_unique<View>();
  view->owner = this;
  view->id = window;
  view->label = settings.label;
  view->width = settings.width;
  view->height = settings.height;
  view->min_width = settings.min_width;
  view->min_height = settings.min_height;
  // The channel script goes first, so the page's message bridge exists before any script from the
  // settings runs.
  view->scripts.emplace_back(kWebMessageChannelScript);
  for (const auto& script : settings.scripts) view->scripts.emplace_back(script.source);

  // The first size uses the system DPI, because the monitor the window will land on is not known
  // until it exists.
  SIZE size = outer_size(settings.width, settings.height, dpi_of(nullptr));
  View* v = view.get();
  // The entry is in views_ before CreateWindowExW: messages sent during creation reach the View
  // through the creation parameter, and find() must already know the id.
  views_.emplace(window, std::move(view));
  HWND hwnd = CreateWindowExW(0, kWindowClass, widen(settings.title).c_str(), kWindowStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance_, v);
  if (!hwnd) {
    DWORD error = GetLastError();
    // No window means no WM_DESTROY and so no window_gone, so the entry is removed here and
    // window_destroyed is never reported.
    views_.erase(window);
    return fail("shell: the window could not be created (error " + std::to_string(error) + ")");
  }
  // On a monitor of another scale than the system's, the size follows the window's own.
  if (UINT dpi = dpi_of(hwnd); dpi != dpi_of(nullptr)) {
    SIZE own = outer_size(settings.width, settings.height, dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, own.cx, own.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The window shows at once with an empty client area; the web view fills it later, when
  // web_view_ready runs.
  ShowWindow(hwnd, SW_SHOWNORMAL);

  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [this, window](HRESULT hr, ICoreWebView2Controller* controller) {
            web_view_ready(window, hr, controller);
            return S_OK;
          });
  // Creation is asynchronous: create_window succeeds now, and the outcome arrives in
  // web_view_ready through the message loop.
  HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd, handler.get());
  if (FAILED(hr)) {
    DestroyWindow(hwnd);  // reports the window gone; the shell forgets it
    return fail("shell: the web view could not be created (" + hresult_text(hr) + ")");
  }
  return {};
}

void WebView2Backend::web_view_ready(WindowId window, HRESULT hr, ICoreWebView2Controller* controller) {
  // The id is looked up again because the window may have been destroyed while the controller was
  // being created.
  View* v = find(window);
  if (!v) {
    if (controller) controller->Close();  // the window went before its web view came
    return;
  }
  if (FAILED(hr) || !controller) {
    kLog.error("the web view of a window could not be created", {{"window", v->label}, {"error", hresult_text(hr)}});
    // Destroying the window makes window_gone remove the View and report window_destroyed, so a
    // failed web view ends as a closed window.
    DestroyWindow(v->hwnd);
    return;
  }
  // The controller is kept before the web view is fetched, so that if the fetch fails, window_gone
  // still closes it.
  v->controller = ComRef<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(v->web_view.put())) || !v->web_view) {
    kLog.error("the web view of a window could not be created", {{"window", v->label}});
    DestroyWindow(v->hwnd);
    return;
  }
  // Order matters: settings, scripts and the resource filter are in place before any handler can
  // fire, and the pending navigation starts only after every handler is attached.
  configure(*v);
  add_handlers(*v);
  apply_pending(*v);
}

void WebView2Backend::configure(View& v) {
  ComRef<ICoreWebView2Settings> settings;
  // If the settings object cannot be had, configuration goes on with the runtime's defaults and
  // only scripts, filter and bounds are applied.
  if (SUCCEEDED(v.web_view->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);  // the pages' confirmation and alert boxes
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kDeveloperTools);
    settings->put_AreDefaultContextMenusEnabled(kDeveloperTools);
  }
  // Each script runs in every new document before the page's own scripts.
  for (const auto& script : v.scripts) v.web_view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr);
  std::wstring filter = widen(kOrigin) + L"/*";
  v.web_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  RECT client{};
  // The bounds are taken from the window now, because any WM_SIZE that came before the controller
  // existed was ignored.
  GetClientRect(v.hwnd, &client);
  v.controller->put_Bounds(client);
  v.controller->put_IsVisible(TRUE);
}

void WebView2Backend::add_handlers(View& v) {
  const WindowId id = v.id;
  // A single token is shared by all registrations and overwritten each time; the handlers are
  // never removed one by one and go away with the controller.
  EventRegistrationToken token{};
  using WebView = ICoreWebView2;
  v.web_view->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler, WebView*, ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this, id](WebView*, ICoreWebView2NavigationStartingEventArgs* args) {
            // Top-level navigations pass false, so only they report load_started and consume the
            // blank-document flag.
            return navigation_starting(id, args, false);
          })
          .get(),
      &token);
  v.web_view->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler, WebView*, ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this, id](WebView*, ICoreWebView2NavigationStartingEventArgs* args) {
            // Frame navigations pass through the same allow check but never report a page load.
            return navigation_starting(id, args, true);
          })
          .get(),
      &token);
  v.web_view->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler, WebView*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this, id](WebView* sender, ICoreWebView2ContentLoadingEventArgs*) {
            TaskString source;
            // Reports the committed address from the sender's Source at the moment content starts
            // loading. If the source cannot be read, nothing is reported.
            if (SUCCEEDED(sender->get_Source(source.put()))) events_->page_committed(id, narrow(source.text()));
            return S_OK;
          })
          .get(),
      &token);
  v.web_view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler, WebView*, ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this, id](WebView*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            page_message(id, args);
            return S_OK;
          })
          .get(),
      &token);
  v.web_view->add_WebResourceRequested(make_handler<ICoreWebView2WebResourceRequestedEventHandler, WebView*,
                                                    ICoreWebView2WebResourceRequestedEventArgs*>(
                                           IID_ICoreWebView2WebResourceRequestedEventHandler,
                                           [this](WebView*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             // The handler does not capture the window id: serve()
                                             // answers from the URL alone, so every window's pages
                                             // come from the same page_requested callback.
                                             serve(args);
                                             return S_OK;
                                           })
                                           .get(),
                                       &token);
  // No window of the page's own: a link meant for one is opened by the page's interceptor.
  v.web_view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler, WebView*, ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this, id](WebView*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Marking the request handled with no new web view stops the runtime from opening its
            // own window; only the URI is passed on to the shell.
            args->put_Handled(TRUE);
            TaskString uri;
            if (SUCCEEDED(args->get_Uri(uri.put()))) events_->new_window_requested(id, narrow(uri.text()));
            return S_OK;
          })
          .get(),
      &token);
  v.web_view->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler, WebView*, ICoreWebView2PermissionRequestedEventArgs*>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](WebView*, ICoreWebView2PermissionRequestedEventArgs* args) {
            // Every permission request (camera, location and so on) is refused without asking the
            // player.
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .get(),
      &token);
  v.web_view->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler, WebView*, IUnknown*>(
                                           IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                           [this, id](WebView*, IUnknown*) {
                                             // window.close() from the page only asks: the shell
                                             // decides, and may call destroy().
                                             events_->close_requested(id, CloseRequest::Page);
                                             return S_OK;
                                           })
                                           .get(),
                                       &token);
}

void WebView2Backend::apply_pending(View& v) {
  if (v.pending_blank) {
    v.pending_blank = false;
    v.pending_url.reset();
    // The flag is set before navigating, so navigation_starting can tell this empty document from
    // a page navigation.
    v.blank_navigation = true;
    v.web_view->NavigateToString(L"");
  } else if (v.pending_url) {
    // std::exchange both reads the URL and clears pending_url in one step.
    v.web_view->Navigate(widen(*std::exchange(v.pending_url, std::nullopt)).c_str());
  }
  // Focus requested before the controller existed is applied only now, after the navigation has
  // begun.
  if (std::exchange(v.pending_focus, false)) v.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

HRESULT WebView2Backend::navigation_starting(WindowId window, ICoreWebView2NavigationStartingEventArgs* args,
                                             bool frame) {
  View* v = find(window);
  if (!v) return S_OK;
  TaskString uri;
  // A navigation whose address cannot be read is cancelled rather than let through unchecked.
  if (FAILED(args->get_Uri(uri.put()))) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  std::string target = narrow(uri.text());
  // Only a top-level navigation clears the flag, and it bypasses navigation_allowed. The next
  // top-level navigation after load_blank is therefore always taken to be the empty document.
  if (!frame && std::exchange(v->blank_navigation, false)) {
    events_->load_started(window);  // the host's own empty document: the page let go
    return S_OK;
  }
  // The shell's rule applies to every other navigation, top-level or frame; a refused one is
  // cancelled before anything loads.
  if (!events_->navigation_allowed(window, target)) {
    args->put_Cancel(TRUE);
    return S_OK;
  }
  if (!frame) events_->load_started(window);
  return S_OK;
}

void WebView2Backend::load_page(WindowId window, const std::string& url) {
  View* v = find(window);
  if (!v) return;
  if (!v->web_view) {
    // A later call before the web view is ready replaces the earlier URL, so only the last one is
    // loaded.
    v->pending_url = url;
    return;
  }
  v->web_view->Navigate(widen(url).c_str());
}

void WebView2Backend::load_blank(WindowId window) {
  View* v = find(window);
  if (!v) return;
  if (!v->web_view) {
    v->pending_blank = true;
    return;
  }
  v->blank_navigation = true;
  v->web_view->NavigateToString(L"");
}

void WebView2Backend::run_script(WindowId window, std::string_view script) {
  View* v = find(window);
  // The script is dropped if the web view is not ready yet; nothing is queued, and no result is
  // collected.
  if (v && v->web_view) v->web_view->ExecuteScript(widen(script).c_str(), nullptr);
}

void WebView2Backend::focus(WindowId window) {
  View* v = find(window);
  if (!v || !v->hwnd) return;
  // The top-level window is brought forward first; the web view's own focus follows it, or waits
  // in pending_focus until it exists.
  SetForegroundWindow(v->hwnd);
  if (v->controller) {
    v->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  } else {
    v->pending_focus = true;
  }
}

void WebView2Backend::destroy(WindowId window) {
  // Destruction goes through WM_DESTROY and window_gone, which removes the View and reports the
  // window gone.
  if (View* v = find(window); v && v->hwnd) DestroyWindow(v->hwnd);
}

// ---- pages and messages ---------------------------------------------------------------------

void WebView2Backend::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  TaskString uri;
  // If the request or its URI cannot be read, no response is set, and the runtime handles the
  // request itself.
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return;
  // The shell answers by URL alone: status, reason, content type, security policy and body all
  // come from the PageResponse.
  PageResponse page = events_->page_requested(narrow(uri.text()));
  ComRef<IStream> body;
  // An empty body leaves the stream null, so the response carries no content.
  if (!page.body.empty()) {
    *body.put() = SHCreateMemStream(page.body.data(), static_cast<UINT>(page.body.size()));
  }
  std::string headers;
  if (!page.content_type.empty()) headers += "Content-Type: " + page.content_type + "\r\n";
  if (!page.security_policy.empty()) headers += "Content-Security-Policy: " + page.security_policy + "\r\n";
  // Cache-Control is always last, with no trailing CRLF. Example: content type "text/html" and no
  // policy give "Content-Type: text/html\r\nCache-Control: no-store".
  headers += "Cache-Control: no-store";
  ComRef<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = environment_->CreateWebResourceResponse(body.get(), page.status, widen(page.reason).c_str(),
                                                       widen(headers).c_str(), response.put());
  // If the response cannot be built, none is set and the request proceeds without it.
  if (SUCCEEDED(hr) && response) args->put_Response(response.get());
}

void WebView2Backend::page_message(WindowId window, ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskString source, text;
  // The sender's source address is read first, so every drop can be logged with where it came
  // from.
  if (FAILED(args->get_Source(source.put()))) return;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
    kLog.info("a page message that is not a text was dropped", {{"source", narrow(source.text())}});
    return;
  }
  // Only text that parses as a shell channel message goes on; anything else is logged and dropped.
  auto message = read_channel_message(narrow(text.text()));
  if (!message) {
    kLog.info("a page message outside the shell's channel was dropped", {{"source", narrow(source.text())}});
    return;
  }
  // The reply holds nothing of the web view: it finds the window again when it is called.
  PageReply reply = [this, window, id = message->id](std::optional<std::string> envelope) {
    // A reply without an envelope sends nothing back to the page.
    if (!envelope) return;
    View* v = find(window);
    // The page gets the channel reply as JSON, tagged with the message's id, and only if that
    // window's web view still exists when the reply is made.
    if (v && v->web_view) v->web_view->PostWebMessageAsJson(widen(channel_reply(id, *envelope)).c_str());
  };
  events_->page_message(window, narrow(source.text()), message->call, std::move(reply));
}

// ---- window messages --------------------------------------------------------------------------

LRESULT CALLBACK WebView2Backend::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is where the View from create_window meets its HWND. Any message that arrives
  // before it, such as WM_GETMINMAXINFO, finds no user data and takes the default path.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* view = static_cast<View*>(create->lpCreateParams);
    view->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // After window_gone clears the user data, the messages that still arrive during destruction also
  // take this path.
  if (!view) return DefWindowProcW(hwnd, msg, wp, lp);
  WebView2Backend* self = view->owner;
  // Nothing may leave a window procedure.
  try {
    return self->handle(*view, msg, wp, lp);
  } catch (const std::exception& e) {
    kLog.error("a window message could not be handled", {{"window", view->label}, {"error", e.what()}});
  } catch (...) {
    kLog.error("a window message could not be handled", {{"window", view->label}});
  }
  // When handling throws, the message still gets default processing, so Windows sees an ordinary
  // answer.
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT WebView2Backend::handle(View& v, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (v.controller) {
        RECT client{};
        GetClientRect(v.hwnd, &client);
        // The web view always covers the whole client area, including after a DPI change, which
        // arrives here as a resize.
        v.controller->put_Bounds(client);
      }
      return 0;
    case WM_MOVE:
      // The web view is told when its parent moves, so anything it places on screen follows the
      // window.
      if (v.controller) v.controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_GETMINMAXINFO: {
      if (v.min_width > 0 || v.min_height > 0) {
        // The minimum client size is converted at the window's current DPI: 400x300 at 120 dpi
        // becomes 500x375 plus the frame.
        SIZE least = outer_size(v.min_width, v.min_height, dpi_of(v.hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {least.cx, least.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      // Takes the rectangle Windows suggests for the new DPI. The WM_SIZE this causes then refits
      // the web view.
      SetWindowPos(v.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      // Focus given to the frame is passed to the web view, so keyboard input reaches the page.
      if (v.controller) v.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Returning 0 without DefWindowProcW keeps the window alive; only destroy() closes it.
      events_->close_requested(v.id, CloseRequest::Frame);  // the shell decides; nothing closes here
      return 0;
    case WM_DESTROY: window_gone(v); return 0;
    default: return DefWindowProcW(v.hwnd, msg, wp, lp);
  }
}

void WebView2Backend::window_gone(View& v) {
  const WindowId id = v.id;
  // The user data is cleared first, so the remaining messages of destruction no longer reach this
  // View.
  SetWindowLongPtrW(v.hwnd, GWLP_USERDATA, 0);
  if (v.controller) v.controller->Close();
  auto it = views_.find(id);
  // The moved-out View lives until the function returns, so it and its COM references are released
  // only after window_destroyed has been reported.
  std::unique_ptr<View> gone;
  if (it != views_.end()) {
    gone = std::move(it->second);
    views_.erase(it);
  }
  events_->window_destroyed(id);
}

// ---- the loop, posted jobs and timers ---------------------------------------------------------

LRESULT CALLBACK WebView2Backend::pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Until register_classes stores the backend, nothing but default processing happens here.
  auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    if (msg == kRunJobs) {
      self->run_jobs();
      return 0;
    }
    if (msg == WM_TIMER) {
      // wp is the timer id, which is the TimerId given out by start_timer.
      self->fire_timer(wp);
      return 0;
    }
  } catch (const std::exception& e) {
    // A job or timer that throws is logged, and the message counts as handled, so the loop goes
    // on.
    kLog.error("main-thread work failed", {{"error", e.what()}});
    return 0;
  } catch (...) {
    kLog.error("main-thread work failed");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The only method other threads may call: the job is queued under the lock, and a message wakes
// the thread that owns pump_.
void WebView2Backend::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  // One message is posted per job, but a single run_jobs drains the whole queue, so the later
  // messages find it empty.
  PostMessageW(pump_, kRunJobs, 0, 0);
}

void WebView2Backend::run_jobs() {
  // Jobs queued before the loop starts wait in the queue; nothing is lost.
  if (!loop_running_) return;  // run_loop takes them when it starts
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(jobs_mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void WebView2Backend::run_loop() {
  loop_running_ = true;
  // This kick drains whatever post() queued before the loop began, because those earlier messages
  // were ignored.
  PostMessageW(pump_, kRunJobs, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // After the loop ends, jobs are queued but no longer run.
  loop_running_ = false;
}

TimerId WebView2Backend::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  TimerId id = next_timer_++;
  timers_.emplace(id, std::move(fire));
  // Delays are clamped to USER_TIMER_MINIMUM, so a zero delay fires after about 10 ms. WM_TIMER
  // repeats, which is why fire_timer kills the timer before running the callback.
  SetTimer(pump_, static_cast<UINT_PTR>(id),
           static_cast<UINT>(std::max<std::int64_t>(delay.count(), USER_TIMER_MINIMUM)), nullptr);
  return id;
}

void WebView2Backend::cancel_timer(TimerId timer) {
  KillTimer(pump_, static_cast<UINT_PTR>(timer));
  // Unknown or already fired ids are harmless: the Win32 timer is gone, and the erase does
  // nothing.
  timers_.erase(timer);
}

void WebView2Backend::fire_timer(UINT_PTR timer) {
  // Killing first makes each timer fire once, even if the callback runs for longer than its
  // period.
  KillTimer(pump_, timer);
  auto it = timers_.find(static_cast<TimerId>(timer));
  if (it == timers_.end()) return;
  // The callback is moved out and its entry erased before it runs, so it may start or cancel
  // timers without touching an entry that is still in the map.
  auto fire = std::move(it->second);
  timers_.erase(it);
  fire();
}

}  // namespace

// The factory hands out a fresh, unstarted backend; start() must be called before anything else.
std::unique_ptr<WindowBackend> make_webview2_backend() { return std::make_unique<WebView2Backend>(); }

}  // namespace zorvanel::shell::win

namespace zorvanel {

Result<int> run_shell(const shell::AppContext& context, ShellOptions options) {
  // The host lives until the process ends, as the shell on it does.
  auto* backend = shell::win::make_webview2_backend().release();
  // The shell drives the backend from here: start, windows, then run_loop, on this thread.
  return shell::run_shell_on(*backend, context, std::move(options));
}

}  // namespace zorvanel
