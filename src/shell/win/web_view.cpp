// The WebView2 side of the host: the loader and the web view's environment, one web view
// per window with its settings and start-up scripts, what the web view may do (navigate,
// open windows, ask for permissions, show its context menu), and what happens when its
// processes fail. Every call of the web view is checked and a failure logged with its code.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"
#include "platform/wide_text.hpp"
#include "shell/win/detail/host.hpp"
#include "shell/win/detail/webview2_backend.hpp"

namespace zorvanel::shell::win {
namespace {

const log::Logger kLog{"shell"};

// Where the player gets the runtime (the Evergreen installer is offered there).
constexpr const wchar_t* kRuntimePage = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// A failure of the web view's processes this soon after the last one was mended ends the
// launcher instead of trying again.
constexpr auto kFailingAgain = std::chrono::seconds(60);

#if defined(ZORVANEL_WEBVIEW_DEVELOPER_TOOLS)
constexpr BOOL kDeveloperTools = TRUE;
#else
constexpr BOOL kDeveloperTools = FALSE;
#endif

using platform::narrow;
using platform::widen;

// The web view's own data (its cache, the pages' local storage) in the user's local
// application data: machine-local browser state that must not roam with the profile, in a
// folder the user can always write, whichever data folder the launcher itself uses.
std::wstring web_view_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) {
    folder = std::wstring(local) + L"\\zorvanel\\WebView2";
  }
  CoTaskMemFree(local);
  return folder;
}

std::wstring loader_missing_text(DWORD error) {
  return L"Не удалось запустить Zorvanel: рядом с программой нет файла WebView2Loader.dll, "
         L"или его не удаётся загрузить (ошибка " +
         std::to_wstring(error) +
         L").\n\nЭтот файл входит в комплект лаунчера: скачайте лаунчер заново и положите "
         L"WebView2Loader.dll в одну папку с zorvanel-launcher.exe.";
}

std::wstring runtime_missing_text(HRESULT hr) {
  return L"Не удалось запустить Zorvanel: не найдена или не запускается среда Microsoft Edge "
         L"WebView2 Runtime, в которой лаунчер показывает своё окно (код " +
         widen(hresult_text(hr)) + L").\n\nУстановите WebView2 Runtime (Evergreen) со страницы " + kRuntimePage +
         L" и запустите лаунчер снова.";
}

std::wstring runtime_failed_text(HRESULT hr) {
  return L"Среда Microsoft Edge WebView2 Runtime, в которой лаунчер показывает своё окно, "
         L"неожиданно завершилась и не смогла запуститься снова (код " +
         widen(hresult_text(hr)) +
         L").\n\nЛаунчер будет закрыт. Запустите его снова; если это повторяется, переустановите "
         L"WebView2 Runtime (Evergreen) со страницы " +
         kRuntimePage + L".";
}

const char* process_kind_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "page process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "page process unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: return "frame process exited";
    default: return "helper process exited";
  }
}

bool soon_after(const std::optional<std::chrono::steady_clock::time_point>& last) {
  return last && std::chrono::steady_clock::now() - *last < kFailingAgain;
}

}  // namespace

// ---- the environment --------------------------------------------------------------------------

// Loads WebView2Loader.dll from the executable's folder (never from the search path).
Status WebView2Backend::load_loader() {
  auto exe = platform::executable_path();
  std::filesystem::path loader_path = exe ? exe->parent_path() / L"WebView2Loader.dll" : L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) {
    DWORD error = GetLastError();
    tell_player(loader_missing_text(error));
    return fail("shell: WebView2Loader.dll could not be loaded from " + path_to_text(loader_path) + " (error " +
                std::to_string(error) + ")");
  }
  create_environment_ = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create_environment_) {
    tell_player(loader_missing_text(GetLastError()));
    return fail("shell: WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
  }
  data_folder_ = web_view_data_folder();
  return {};
}

// Asks the loader for an environment; `done` gets its outcome on the main thread, unless
// the request itself fails (the answer).
HRESULT WebView2Backend::request_environment(std::function<void(HRESULT, ICoreWebView2Environment*)> done) {
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [done = std::move(done)](HRESULT hr, ICoreWebView2Environment* env) {
            done(SUCCEEDED(hr) && !env ? E_POINTER : hr, env);
            return S_OK;
          });
  return create_environment_(nullptr, data_folder_.empty() ? nullptr : data_folder_.c_str(), nullptr, handler.get());
}

// The first environment, waited for here: nothing else runs yet.
Status WebView2Backend::create_environment() {
  TRY(load_loader());
  HRESULT outcome = E_PENDING;
  HRESULT hr = request_environment([this, &outcome](HRESULT result, ICoreWebView2Environment* env) {
    outcome = result;
    if (SUCCEEDED(result)) environment_ = ComRef<ICoreWebView2Environment>::share(env);
  });
  if (SUCCEEDED(hr)) {
    MSG msg;
    while (outcome == E_PENDING && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    hr = outcome == E_PENDING ? E_ABORT : outcome;
  }
  if (FAILED(hr)) {
    tell_player(runtime_missing_text(hr));
    return fail("shell: the WebView2 runtime could not be started (" + hresult_text(hr) + ")");
  }
  kLog.info("web view ready", {{"data_folder", narrow(data_folder_)}});
  return {};
}

// ---- a window's web view ----------------------------------------------------------------------

HRESULT WebView2Backend::create_web_view(HostWindow& w) {
  if (!environment_) {  // a new one is on its way after the browser process ended: made then
    w.bringing_back = true;
    return S_OK;
  }
  const WindowId window = w.id;
  const int environment = environment_number_;
  w.environment = environment;
  auto handler =
      make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [this, window, environment](HRESULT hr, ICoreWebView2Controller* controller) {
            web_view_ready(window, environment, hr, controller);
            return S_OK;
          });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w.hwnd, handler.get());
  checked(hr, "Environment.CreateCoreWebView2Controller", &w);
  return hr;
}

void WebView2Backend::web_view_ready(WindowId window, int environment, HRESULT hr,
                                     ICoreWebView2Controller* controller) {
  HostWindow* w = find(window);
  if (!w || environment != environment_number_) {
    if (controller) controller->Close();  // the window, or its environment, went before its web view came
    return;
  }
  ComRef<ICoreWebView2> web_view;
  if (SUCCEEDED(hr) && controller) hr = controller->get_CoreWebView2(web_view.put());
  if (FAILED(hr) || !controller || !web_view) {
    kLog.error("the web view of a window could not be created",
               {{"window", w->label}, {"error", hresult_text(FAILED(hr) ? hr : E_POINTER)}});
    if (w->bringing_back) return give_up(FAILED(hr) ? hr : E_POINTER);
    DestroyWindow(w->hwnd);
    return;
  }
  w->bringing_back = false;
  w->controller = ComRef<ICoreWebView2Controller>::share(controller);
  w->web_view = std::move(web_view);
  configure(*w);
  add_handlers(*w);
  add_page_handlers(*w);
  apply_pending(*w);
}

void WebView2Backend::configure(HostWindow& w) {
  configure_settings(w);
  for (const auto& script : w.scripts) {
    checked(w.web_view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr),
            "WebView.AddScriptToExecuteOnDocumentCreated", &w);
  }
  std::wstring filter = widen(kOrigin) + L"/*";
  checked(w.web_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
          "WebView.AddWebResourceRequestedFilter", &w);
  RECT client{};
  GetClientRect(w.hwnd, &client);
  checked(w.controller->put_Bounds(client), "Controller.put_Bounds", &w);
  checked(w.controller->put_IsVisible(TRUE), "Controller.put_IsVisible", &w);
}

// The pages' settings. A release build has the developer tools and the browser's own keys
// off (a reload by F5 or Ctrl+R would show a fresh page while the native side goes on,
// e.g. with Play enabled again during a sync); a debug build keeps both.
void WebView2Backend::configure_settings(HostWindow& w) {
  ComRef<ICoreWebView2Settings> settings;
  if (!checked(w.web_view->get_Settings(settings.put()), "WebView.get_Settings", &w) || !settings) return;
  const std::array<std::pair<const char*, HRESULT>, 6> calls{{
      {"Settings.put_IsScriptEnabled", settings->put_IsScriptEnabled(TRUE)},
      {"Settings.put_IsWebMessageEnabled", settings->put_IsWebMessageEnabled(TRUE)},
      // the pages' confirmation and alert boxes
      {"Settings.put_AreDefaultScriptDialogsEnabled", settings->put_AreDefaultScriptDialogsEnabled(TRUE)},
      {"Settings.put_AreHostObjectsAllowed", settings->put_AreHostObjectsAllowed(FALSE)},
      {"Settings.put_IsZoomControlEnabled", settings->put_IsZoomControlEnabled(FALSE)},
      {"Settings.put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(kDeveloperTools)},
  }};
  for (const auto& [call, hr] : calls) checked(hr, call, &w);
  ComRef<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.put()))) && keys) {
    checked(keys->put_AreBrowserAcceleratorKeysEnabled(kDeveloperTools),
            "Settings.put_AreBrowserAcceleratorKeysEnabled", &w);
  } else {
    kLog.warn("this WebView2 runtime cannot turn the browser's keys off: F5 reloads the page", {{"window", w.label}});
  }
  configure_context_menu(w, settings.get());
}

void WebView2Backend::apply_pending(HostWindow& w) {
  if (w.pending_url) go_to(w, *std::exchange(w.pending_url, std::nullopt));
  if (std::exchange(w.pending_focus, false))
    checked(w.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "Controller.MoveFocus", &w);
}

void WebView2Backend::go_to(HostWindow& w, const std::string& url) {
  w.document = url;
  if (!w.web_view) {
    w.pending_url = url;
    return;
  }
  checked(w.web_view->Navigate(widen(url).c_str()), "WebView.Navigate", &w);
}

void WebView2Backend::load_page(WindowId window, const std::string& url) {
  if (HostWindow* w = find(window)) go_to(*w, url);
}

// An empty document of the host's own origin (answered by the host, page_serving.cpp): its
// navigation is judged and reported as every other, so the page's load_started says it
// let go and its commit that the page has unloaded.
void WebView2Backend::load_blank(WindowId window) {
  if (HostWindow* w = find(window)) go_to(*w, std::string(kOrigin) + std::string(kBlankPath));
}

void WebView2Backend::run_script(WindowId window, std::string_view script) {
  HostWindow* w = find(window);
  if (w && w->web_view) checked(w->web_view->ExecuteScript(widen(script).c_str(), nullptr), "WebView.ExecuteScript", w);
}

// ---- what the web view may do ------------------------------------------------------------------

void WebView2Backend::add_handlers(HostWindow& w) {
  const WindowId id = w.id;
  EventRegistrationToken token{};
  using WebView = ICoreWebView2;
  using Navigation = ICoreWebView2NavigationStartingEventArgs;
  auto navigation = [this, id](bool frame) {
    return make_handler<ICoreWebView2NavigationStartingEventHandler, WebView*, Navigation*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this, id, frame](WebView*, Navigation* args) { return navigation_starting(id, args, frame); });
  };
  checked(w.web_view->add_NavigationStarting(navigation(false).get(), &token), "WebView.add_NavigationStarting", &w);
  checked(w.web_view->add_FrameNavigationStarting(navigation(true).get(), &token),
          "WebView.add_FrameNavigationStarting", &w);
  // No window of the page's own: the shell opens its address outside, by the pages' rule.
  auto new_window =
      make_handler<ICoreWebView2NewWindowRequestedEventHandler, WebView*, ICoreWebView2NewWindowRequestedEventArgs*>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this, id](WebView*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            checked(args->put_Handled(TRUE), "NewWindowRequestedEventArgs.put_Handled");
            TaskString uri;
            if (checked(args->get_Uri(uri.put()), "NewWindowRequestedEventArgs.get_Uri"))
              events_->new_window_requested(id, narrow(uri.text()));
            return S_OK;
          });
  checked(w.web_view->add_NewWindowRequested(new_window.get(), &token), "WebView.add_NewWindowRequested", &w);
  auto permission =
      make_handler<ICoreWebView2PermissionRequestedEventHandler, WebView*, ICoreWebView2PermissionRequestedEventArgs*>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [](WebView*, ICoreWebView2PermissionRequestedEventArgs* args) {
            checked(args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY), "PermissionRequestedEventArgs.put_State");
            return S_OK;
          });
  checked(w.web_view->add_PermissionRequested(permission.get(), &token), "WebView.add_PermissionRequested", &w);
  auto close = make_handler<ICoreWebView2WindowCloseRequestedEventHandler, WebView*, IUnknown*>(
      IID_ICoreWebView2WindowCloseRequestedEventHandler, [this, id](WebView*, IUnknown*) {
        events_->close_requested(id, CloseRequest::Page);
        return S_OK;
      });
  checked(w.web_view->add_WindowCloseRequested(close.get(), &token), "WebView.add_WindowCloseRequested", &w);
  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler, WebView*, ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler, [this, id](WebView*, ICoreWebView2ProcessFailedEventArgs* args) {
        process_failed(id, args);
        return S_OK;
      });
  checked(w.web_view->add_ProcessFailed(failed.get(), &token), "WebView.add_ProcessFailed", &w);
}

HRESULT WebView2Backend::navigation_starting(WindowId window, ICoreWebView2NavigationStartingEventArgs* args,
                                             bool frame) {
  if (!find(window)) return S_OK;
  TaskString uri;
  if (!checked(args->get_Uri(uri.put()), "NavigationStartingEventArgs.get_Uri") ||
      !events_->navigation_allowed(window, narrow(uri.text()))) {
    checked(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
    return S_OK;
  }
  if (!frame) events_->load_started(window);
  return S_OK;
}

// ---- the context menu ---------------------------------------------------------------------------

namespace {

// What the menu keeps: the editing items in a text field, Copy over a selection elsewhere,
// nothing of the browser's own (back, reload, save, print, inspect).
bool kept_item(std::wstring_view name, bool editable) {
  static constexpr std::array<std::wstring_view, 7> kEditing{
      L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAndMatchStyle", L"selectAll"};
  if (!editable) return name == L"copy";
  return std::find(kEditing.begin(), kEditing.end(), name) != kEditing.end();
}

// Leaves the kept items with a separator only between two groups of them.
void filter_menu(ICoreWebView2ContextMenuItemCollection* items, bool editable) {
  UINT32 count = 0;
  if (!checked(items->get_Count(&count), "ContextMenuItemCollection.get_Count")) return;
  bool after_item = false;  // seen from the end: a kept item follows
  for (UINT32 i = count; i-- > 0;) {
    ComRef<ICoreWebView2ContextMenuItem> item;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    TaskString name;
    bool keep = false;
    if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item && SUCCEEDED(item->get_Kind(&kind)) &&
        SUCCEEDED(item->get_Name(name.put()))) {
      keep = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? after_item : kept_item(name.text(), editable);
    }
    if (keep) {
      after_item = kind != COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    } else {
      checked(items->RemoveValueAtIndex(i), "ContextMenuItemCollection.RemoveValueAtIndex");
    }
  }
  // A separator left at the top.
  ComRef<ICoreWebView2ContextMenuItem> first;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  if (SUCCEEDED(items->GetValueAtIndex(0, first.put())) && first && SUCCEEDED(first->get_Kind(&kind)) &&
      kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
    checked(items->RemoveValueAtIndex(0), "ContextMenuItemCollection.RemoveValueAtIndex");
  }
}

HRESULT context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComRef<ICoreWebView2ContextMenuTarget> target;
  ComRef<ICoreWebView2ContextMenuItemCollection> items;
  BOOL editable = FALSE, selection = FALSE;
  if (!checked(args->get_ContextMenuTarget(target.put()), "ContextMenuRequestedEventArgs.get_ContextMenuTarget") ||
      !target || !checked(target->get_IsEditable(&editable), "ContextMenuTarget.get_IsEditable") ||
      !checked(target->get_HasSelection(&selection), "ContextMenuTarget.get_HasSelection") ||
      !checked(args->get_MenuItems(items.put()), "ContextMenuRequestedEventArgs.get_MenuItems") || !items) {
    return args->put_Handled(TRUE);  // no menu rather than the browser's whole one
  }
  if (!editable && !selection) return args->put_Handled(TRUE);
  filter_menu(items.get(), editable != FALSE);
  UINT32 left = 0;
  if (FAILED(items->get_Count(&left)) || left == 0) return args->put_Handled(TRUE);
  return S_OK;
}

}  // namespace

// A debug build keeps the whole default menu. A release build keeps only its editing items
// (Cut, Copy, Paste in the pages' text fields) where the runtime lets the host filter the
// menu (ICoreWebView2_11); an older runtime shows no menu at all, since its own holds Reload.
void WebView2Backend::configure_context_menu(HostWindow& w, ICoreWebView2Settings* settings) {
  BOOL menus = kDeveloperTools;
  if (!kDeveloperTools) {
    ComRef<ICoreWebView2_11> filtering;
    if (SUCCEEDED(w.web_view->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(filtering.put()))) &&
        filtering) {
      auto handler = make_handler<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2ContextMenuRequestedEventArgs*>(
          IID_ICoreWebView2ContextMenuRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            checked(context_menu_requested(args), "ContextMenuRequestedEventArgs.put_Handled");
            return S_OK;
          });
      EventRegistrationToken token{};
      menus =
          checked(filtering->add_ContextMenuRequested(handler.get(), &token), "WebView.add_ContextMenuRequested", &w);
    } else {
      kLog.warn("this WebView2 runtime cannot filter the context menu: it stays off", {{"window", w.label}});
    }
  }
  checked(settings->put_AreDefaultContextMenusEnabled(menus), "Settings.put_AreDefaultContextMenusEnabled", &w);
}

// ---- failing processes ------------------------------------------------------------------------

// The browser process gone (crashed, or ended from the task manager), every web view of its
// environment is dead: a new environment, and a new web view in each window showing the
// document its shell asked for, as a reload would. The page process of one web view gone,
// that web view shows its document again. The player keeps the native side's work (a sync
// goes on). Failing again within a minute, or failing to come back, the player is told and
// the launcher closes. The other processes (GPU, helpers) the runtime starts anew itself.
void WebView2Backend::process_failed(WindowId window, ICoreWebView2ProcessFailedEventArgs* args) {
  HostWindow* w = find(window);
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  if (!w || !checked(args->get_ProcessFailedKind(&kind), "ProcessFailedEventArgs.get_ProcessFailedKind")) return;
  if (w->environment != environment_number_) return;  // an old environment's end, mended already
  kLog.error("a process of the web view failed", {{"window", w->label}, {"kind", process_kind_text(kind)}});
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    if (soon_after(windows_brought_back_)) return give_up(HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
    windows_brought_back_ = std::chrono::steady_clock::now();
    return bring_back_windows();
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    if (soon_after(w->page_brought_back)) return give_up(HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
    w->page_brought_back = std::chrono::steady_clock::now();
    bring_back_page(*w);
  }
}

void WebView2Backend::bring_back_windows() {
  ++environment_number_;
  environment_.reset();
  for (auto& [id, w] : host_windows_) {
    if (w->controller) w->controller->Close();
    w->controller.reset();
    w->web_view.reset();
    w->bringing_back = true;
    if (!w->document.empty()) w->pending_url = w->document;
  }
  const int environment = environment_number_;
  HRESULT hr = request_environment([this, environment](HRESULT result, ICoreWebView2Environment* env) {
    if (environment != environment_number_) return;
    if (FAILED(result)) return give_up(result);
    environment_ = ComRef<ICoreWebView2Environment>::share(env);
    kLog.info("web view started again");
    for (auto& [id, w] : host_windows_) {
      if (HRESULT created = create_web_view(*w); FAILED(created)) return give_up(created);
    }
  });
  if (!checked(hr, "CreateCoreWebView2EnvironmentWithOptions")) give_up(hr);
}

void WebView2Backend::bring_back_page(HostWindow& w) {
  if (!w.document.empty()) go_to(w, w.document);
}

// The web view cannot be had again: the player is told, and every window goes, as the
// player's own close would end them; the shell then ends its loop. The box waits until the
// web view's call that brought the news has returned: the runtime takes no nested loop
// inside its own calls.
void WebView2Backend::give_up(HRESULT hr) {
  if (std::exchange(giving_up_, true)) return;
  kLog.error("the web view could not be brought back; the launcher closes", {{"error", hresult_text(hr)}});
  ++environment_number_;  // nothing of the old web views is carried out any more
  post([this, hr] {
    tell_player(runtime_failed_text(hr));
    std::vector<HWND> open;
    for (auto& [id, w] : host_windows_) open.push_back(w->hwnd);
    for (HWND hwnd : open) DestroyWindow(hwnd);
  });
}

}  // namespace zorvanel::shell::win
