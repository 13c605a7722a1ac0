// A stand-in WebView2Loader.dll for the tests under Wine, where the real runtime does not
// run. Built from the SDK's header, never shipped. It implements the environment,
// controller, web view, settings, resource request and response, and message objects that
// the launcher's host uses, serves nothing itself and shows nothing: the test plays the
// page through a control connection.
//
// Control: with ZORVANEL_STAND_IN_CONTROL=<port>, the first environment creation connects
// to 127.0.0.1:<port>. From then on every call the host makes is written there as one JSON
// object per line ({"call": "WebView.Navigate", "view": 1, ...}), with the outcome of each
// action the test asks for ({"event": "response", ...}). The test sends one JSON object per
// line ({"do": "request", "view": 1, "uri": "..."}); actions run on the host's UI thread,
// never inside one of the host's calls, as the real runtime raises its events. See
// run_action() for the actions.
//
// ZORVANEL_STAND_IN_FAIL: "create" fails the environment's creation at once with the
// answer of a machine without the runtime; "async" reports the failure to the completion
// handler; "controller" fails every controller's creation. A message box the process
// shows is reported ({"event": "message_box", ...}) and answered by the action
// "answer_box".
//
// ZORVANEL_STAND_IN_FAIL_CALLS: calls that fail with E_FAIL, comma-separated, each by its
// recorded name ("WebView.Navigate"), or "Name*N" for its next N calls (the action "fail"
// does the same later). A failed call is recorded with {"failed": "0x80004005"}.
// ZORVANEL_STAND_IN_LACK: interfaces the stand-in answers E_NOINTERFACE for, as an older
// runtime does ("ICoreWebView2_11,ICoreWebView2Settings3"); such a refusal is recorded
// with {"lacking": true}.
//
// Everything here uses the SDK's C form of the interfaces: each object is a table of
// functions filled with a stub per slot (reported as "unimplemented" with its slot) and
// then with the members the host uses. The generic stub is sound on x64 only, where the
// caller cleans the stack.
#define CINTERFACE
#define COBJMACROS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlwapi.h>
#include <winver.h>

#include "WebView2.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// ---- text ------------------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  // A null pointer gives an empty string. With length -1 the first call counts the terminator, so
  // the string gets n - 1 characters: L"ab" gives n = 3 and a two-byte result. The second call
  // writes all n bytes, and the terminator lands in the slot std::string keeps past its size. An
  // empty text (n = 1) or a failed count (n = 0) skips the second call.
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The explicit length means no terminator is counted, so n is exactly the output length and
// nothing needs trimming. Empty input gives n = 0 and an empty result without a second call.
std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A string the host frees with CoTaskMemFree.
LPWSTR task_string(const std::wstring& text) {
  // One extra wide character is allocated, and the copy includes the terminator. If the allocation
  // fails this returns null, and callers such as get_text still answer S_OK with that null.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Standard base64 with '=' padding, so response bodies with any bytes fit in a JSON string.
// Example: "ab" skips the loop (0 + 2 < 2 is false), takes the two-byte branch with v = 0x616200,
// and gives "YWI=".
std::string base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Only whole three-byte groups are consumed here. Writing the test as i + 2 < size avoids the
  // unsigned wrap that size - 2 would give for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
  }
  // One byte left over needs two padding characters and two bytes need one. When the length is a
  // multiple of three, i equals the size and neither branch runs.
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// ---- the control connection --------------------------------------------------------------

SOCKET g_control = INVALID_SOCKET;
// Records come from both the UI thread and the reader thread; the lock keeps one record's bytes
// from mixing with another's on the socket.
std::mutex g_send_mutex;

// Every recorded call and event goes through here. Without a control connection it returns
// silently, so the DLL works the same with no test attached.
void report(json record) {
  // Compact output has no line breaks inside it, which keeps the rule of one JSON object per line.
  // Invalid UTF-8 from a converted string is replaced, so dump never throws.
  std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(g_send_mutex);
  if (g_control == INVALID_SOCKET) return;
  const char* at = line.data();
  int left = static_cast<int>(line.size());
  // send may take only part of the line, so the loop resumes after the bytes already sent. On an
  // error or a closed connection the rest of the line is dropped.
  while (left > 0) {
    int sent = send(g_control, at, left, 0);
    if (sent <= 0) return;
    at += sent;
    left -= sent;
  }
}

// The actions wait here for the UI thread's window to take them.
std::mutex g_actions_mutex;
// Filled by the reader thread and drained by pump_proc on the UI thread, under g_actions_mutex.
std::deque<json> g_actions;
HWND g_pump = nullptr;  // message-only window on the UI thread
// Two separate messages, one per queue, so the window procedure knows which queue to drain.
constexpr UINT kRunActions = WM_APP + 1;
constexpr UINT kRunPosted = WM_APP + 2;

// Runs on its own detached thread for the life of the connection. A recv chunk can hold part of a
// line or several lines, so bytes build up in buffer until a newline completes one. The thread
// ends when recv reports a closed connection or an error, and an unfinished line is dropped.
void control_reader() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    int got = recv(g_control, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    buffer.append(chunk, got);
    // Example: a chunk holding {"do":"hold"}\n{"do" queues the first action and keeps {"do" until
    // the next chunk brings the rest of that line.
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // Parsing with exceptions turned off returns a discarded value for bad input. One unreadable
      // line is reported and skipped rather than ending the reader.
      json action = json::parse(line, nullptr, false);
      if (action.is_discarded()) {
        report({{"event", "error"}, {"what", "unreadable action"}, {"line", line}});
        continue;
      }
      {
        std::lock_guard lock(g_actions_mutex);
        g_actions.push_back(std::move(action));
      }
      // The action is only queued and signalled here, so it runs later on the UI thread and never
      // on this thread or inside one of the host's calls.
      PostMessageW(g_pump, kRunActions, 0, 0);
    }
  }
}

// The static flag lets only the first environment creation try to connect, even if that attempt
// failed. Without the variable nothing connects, and report stays silent for the whole run.
void connect_control() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  char port[16] = {};
  if (GetEnvironmentVariableA("ZORVANEL_STAND_IN_CONTROL", port, sizeof port) == 0) return;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // atoi turns a non-numeric value into 0. Only the loopback address is dialled.
  addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed and g_control stays invalid, so every later report is silently
  // dropped.
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return;
  }
  g_control = s;
  // The hello record goes out before the reader thread starts, so the test gets it before any of
  // its actions can run.
  report({{"event", "hello"}, {"pid", GetCurrentProcessId()}});
  std::thread(control_reader).detach();
}

// Work the stand-in does later on the UI thread, as the runtime's asynchronous answers come.
std::mutex g_posted_mutex;
// Jobs run in the order they were queued, on the UI thread, after the host's call that queued them
// has returned.
std::deque<std::function<void()>> g_posted;
void later(std::function<void()> job) {
  {
    std::lock_guard lock(g_posted_mutex);
    g_posted.push_back(std::move(job));
  }
  // A single message may drain several jobs, so later messages can find the queue empty, which is
  // harmless.
  PostMessageW(g_pump, kRunPosted, 0, 0);
}

// ---- objects -----------------------------------------------------------------------------

// Every object starts with its function table; `name` says which stand-in it is. Its table
// may serve newer interfaces of the same line too (`newer`, each with its name).
struct Object {
  // The object's own address is handed to the host as the interface pointer, so the table must be
  // the first field, where C callers read lpVtbl.
  const void* vtbl;
  const char* name;
  const IID* iid;
  // The creator owns the first reference, and make_object hands it to the caller.
  std::atomic<LONG> refs{1};
  // Object has no virtual destructor, so release calls this to delete through the derived type.
  // make_object always sets it.
  void (*destroy)(Object*) = nullptr;
  // These IIDs are answered with the same object and table, which is sound because each newer
  // table begins with the older interface's slots.
  std::vector<std::pair<const IID*, const char*>> newer;
};

// The interfaces this run's runtime lacks (ZORVANEL_STAND_IN_LACK).
std::string g_lacking;
// Wrapping the list in commas makes only whole names match. With g_lacking
// "ICoreWebView2Settings3", the search is for ",ICoreWebView2Settings3," in
// ",ICoreWebView2Settings3,", while "ICoreWebView2Settings" would not match it.
bool lacking(const char* interface_name) {
  std::string list = "," + g_lacking + ",";
  return list.find("," + std::string(interface_name) + ",") != std::string::npos;
}

// Every interface the object answers is the same pointer with one shared reference count. IUnknown
// and the object's own IID are always answered; a newer IID is answered unless it is named in
// ZORVANEL_STAND_IN_LACK.
HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID riid, void** out) {
  bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *self->iid);
  const char* refused = nullptr;
  for (const auto& [iid, interface_name] : self->newer) {
    if (!IsEqualIID(riid, *iid)) continue;
    if (lacking(interface_name)) refused = interface_name;
    else known = true;
  }
  if (known) {
    // A successful query adds a reference for the caller, as COM requires.
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  wchar_t text[64] = {};
  // StringFromGUID2 writes the braced text form, which is well under the 64-character buffer.
  StringFromGUID2(riid, text, 64);
  json record{
      {"call", std::string(self->name) + ".QueryInterface"}, {"iid", narrow(text)}, {"answer", "E_NOINTERFACE"}};
  // Only a refusal caused by ZORVANEL_STAND_IN_LACK names the interface and carries the lacking
  // flag; an IID the object never knew is recorded with just its text.
  if (refused) {
    record["interface"] = refused;
    record["lacking"] = true;
  }
  report(record);
  return E_NOINTERFACE;
}

// Calls the test wants to fail: by name, how many more times.
std::mutex g_failing_mutex;
// Maps a recorded call name to how many more of its calls fail. Entries reaching zero are erased
// in failing.
std::map<std::string, int> g_failing;
void fail_calls(const std::string& name, int times) {
  std::lock_guard lock(g_failing_mutex);
  // Counts add up, so ZORVANEL_STAND_IN_FAIL_CALLS and later "fail" actions for the same name
  // accumulate.
  g_failing[name] += times;
}
// Splits on commas and skips empty items. Example:
// "WebView.Navigate*2,Settings.put_IsScriptEnabled" makes Navigate fail twice and that put fail
// once. A count atoi cannot read becomes 0, which failing treats as not failing.
void fail_calls_from(const std::string& list) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    // With no comma left, npos takes the rest of the list, and the next line moves at past the end
    // so the loop stops.
    std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (item.empty()) continue;
    std::size_t star = item.find('*');
    // When there is no star, substr(0, npos) keeps the whole item as the name.
    fail_calls(item.substr(0, star), star == std::string::npos ? 1 : std::atoi(item.c_str() + star + 1));
  }
}
// Whether the call `name` fails now; a failing one is recorded (with `extra`).
bool failing(const std::string& name, json extra = json::object()) {
  {
    // The check and the decrement happen under the lock, so two threads cannot both use up the
    // last failure. The report is made after the lock is released.
    std::lock_guard lock(g_failing_mutex);
    auto it = g_failing.find(name);
    if (it == g_failing.end() || it->second <= 0) return false;
    // Example: a count of 2 fails two calls; after the second, the entry is erased and the third
    // call goes through.
    if (--it->second == 0) g_failing.erase(it);
  }
  // The caller's own record gets the name and failure added, so a failed call is recorded once, as
  // failed, and the caller returns E_FAIL without recording it again.
  extra["call"] = name;
  extra["failed"] = "0x80004005";
  report(extra);
  return true;
}
// The count is atomic, so references taken on either thread stay consistent.
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ++self->refs; }
// The object is destroyed when the last reference goes, and the returned count is the one left
// after the decrement.
ULONG STDMETHODCALLTYPE release(Object* self) {
  LONG left = --self->refs;
  if (left == 0 && self->destroy) self->destroy(self);
  return left;
}

// A separate instance per slot lets the record say which slot of the table the host called that
// this DLL does not serve.
template <int Slot>
HRESULT STDMETHODCALLTYPE unimplemented(Object* self) {
  report({{"call", std::string(self->name) + ".unimplemented"}, {"slot", Slot}});
  return E_NOTIMPL;
}

template <int... Slots>
constexpr std::array<void*, sizeof...(Slots)> stub_table(std::integer_sequence<int, Slots...>) {
  // The pack expansion builds one pointer per slot instantiation at compile time, in slot order.
  return {reinterpret_cast<void*>(&unimplemented<Slots>)...};
}
// 128 stubs, so no table filled by stubbed may have more slots than this; the static_assert below
// checks it.
const auto kStubs = stub_table(std::make_integer_sequence<int, 128>{});

// A function table with a stub in every slot and IUnknown's three members.
template <class Vtbl>
Vtbl stubbed() {
  // Fails the build if an SDK table grows past the stub array.
  static_assert(sizeof(Vtbl) / sizeof(void*) <= kStubs.size());
  Vtbl table;
  auto** slots = reinterpret_cast<void**>(&table);
  // The table starts uninitialized and every slot is overwritten; the cast to void** treats it as
  // a flat array of function pointers.
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = kStubs[i];
  // Every COM table starts with QueryInterface, AddRef and Release in these three slots, so the
  // shared implementations work for every object.
  slots[0] = reinterpret_cast<void*>(&query_interface);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  return table;
}

template <class T>
void destroy_as(Object* self) {
  // Deleting through the derived type runs its destructor, so objects that own references release
  // them.
  delete static_cast<T*>(self);
}

// A COM object of the kind T (derived from Object), with its table and one reference.
template <class T, class Vtbl>
T* make_object(const Vtbl& table, const char* name, const IID& iid) {
  // The new object holds one reference for the caller. The table must outlive it, and every table
  // here is a namespace-scope constant.
  auto* object = new T();
  object->vtbl = &table;
  object->name = name;
  object->iid = &iid;
  object->destroy = &destroy_as<T>;
  return object;
}

// Turns the interface pointer back into the object. This works because make_object hands out the
// object's own address.
template <class T, class I>
T* self_of(I* self) {
  return reinterpret_cast<T*>(self);
}

template <class>
struct member_of;
// Pulls the class out of a pointer-to-member type. Example: &NavigationArgs::cancel has type BOOL
// NavigationArgs::*, giving NavigationArgs.
template <class C, class M>
struct member_of<M C::*> {
  using object = C;
};
template <auto Member>
using object_of = typename member_of<decltype(Member)>::object;

// Members that only read or set the stand-in's own state, named in the tables by the field
// of the object behind `This` they stand for (t.get_Kind = &get_field<&MenuTarget::kind>).
template <auto Member, class I, class Out>
HRESULT STDMETHODCALLTYPE get_field(I* This, Out* out) {
  *out = self_of<object_of<Member>>(This)->*Member;
  return S_OK;
}
template <auto Member, class I, class In>
HRESULT STDMETHODCALLTYPE put_field(I* This, In value) {
  // Writes the field directly and records nothing, so a put the test must see, such as the
  // settings' puts, uses its own function.
  self_of<object_of<Member>>(This)->*Member = value;
  return S_OK;
}
// A text field, as a copy the caller frees with CoTaskMemFree.
template <auto Member, class I>
HRESULT STDMETHODCALLTYPE get_text(I* This, LPWSTR* out) {
  *out = task_string(self_of<object_of<Member>>(This)->*Member);
  return S_OK;
}
// An object field, with a reference for the caller.
template <auto Member, class I, class Out>
HRESULT STDMETHODCALLTYPE get_object(I* This, Out** out) {
  // The field keeps its own reference and the caller gets a new one.
  auto* object = self_of<object_of<Member>>(This)->*Member;
  add_ref(object);
  *out = reinterpret_cast<Out*>(object);
  return S_OK;
}

// Handlers the host registered for one event, by token.
template <class Handler>
struct Handlers {
  // Holds one reference on each registered handler until it is removed.
  std::map<std::int64_t, Handler*> by_token;
  // Tokens start at 1 and only grow, so a removed token is never handed out again.
  std::int64_t next = 1;

  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    // A null handler is refused before any token is written.
    if (!handler) return E_INVALIDARG;
    handler->lpVtbl->AddRef(handler);
    token->value = next;
    by_token[next++] = handler;
    return S_OK;
  }
  // An unknown or already removed token is ignored and still answers S_OK, so removing twice is
  // harmless.
  HRESULT remove(EventRegistrationToken token) {
    auto it = by_token.find(token.value);
    if (it != by_token.end()) {
      it->second->lpVtbl->Release(it->second);
      by_token.erase(it);
    }
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    auto copy = by_token;  // a handler may remove itself
    for (auto& [token, handler] : copy) handler->lpVtbl->Invoke(handler, args...);
  }
  // Reported with some events, so the test can tell whether the host still listens.
  std::size_t size() const { return by_token.size(); }
};

// ---- settings --------------------------------------------------------------------------

struct Settings : Object {
  // Every setting starts enabled. The key is the name the macro below turns into text, and the
  // getters, the puts and window_facts share it.
  std::map<std::string, bool> values{{"IsScriptEnabled", true},
                                     {"IsWebMessageEnabled", true},
                                     {"AreDefaultScriptDialogsEnabled", true},
                                     {"IsStatusBarEnabled", true},
                                     {"AreDevToolsEnabled", true},
                                     {"AreDefaultContextMenusEnabled", true},
                                     {"AreHostObjectsAllowed", true},
                                     {"IsZoomControlEnabled", true},
                                     {"IsBuiltInErrorPageEnabled", true},
                                     {"AreBrowserAcceleratorKeysEnabled", true}};
  // The owning view's number, used only in records.
  int view = 0;
};

// Each use makes a getter and a put for one setting. The put checks failing first, so a failed put
// leaves the value unchanged and is recorded once, as failed.
#define STAND_IN_SETTING(Name)                                                                  \
  HRESULT STDMETHODCALLTYPE settings_get_##Name(ICoreWebView2Settings3* This, BOOL* value) {    \
    *value = self_of<Settings>(This)->values[#Name] ? TRUE : FALSE;                             \
    return S_OK;                                                                                \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE settings_put_##Name(ICoreWebView2Settings3* This, BOOL value) {     \
    auto* self = self_of<Settings>(This);                                                       \
    if (failing("Settings.put_" #Name, {{"view", self->view}})) return E_FAIL;                  \
    self->values[#Name] = value != FALSE;                                                       \
    report({{"call", "Settings.put_" #Name}, {"view", self->view}, {"value", value != FALSE}}); \
    return S_OK;                                                                                \
  }
// The list of settings is expanded twice: once here to define the functions, and once inside
// kSettingsVtbl with STAND_IN_SETTING redefined to fill the table. A new setting needs an entry
// here and in Settings::values.
#define STAND_IN_SETTINGS                          \
  STAND_IN_SETTING(IsScriptEnabled)                \
  STAND_IN_SETTING(IsWebMessageEnabled)            \
  STAND_IN_SETTING(AreDefaultScriptDialogsEnabled) \
  STAND_IN_SETTING(IsStatusBarEnabled)             \
  STAND_IN_SETTING(AreDevToolsEnabled)             \
  STAND_IN_SETTING(AreDefaultContextMenusEnabled)  \
  STAND_IN_SETTING(AreHostObjectsAllowed)          \
  STAND_IN_SETTING(IsZoomControlEnabled)           \
  STAND_IN_SETTING(IsBuiltInErrorPageEnabled)      \
  STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
// First expansion: the getter and put functions.
STAND_IN_SETTINGS
#undef STAND_IN_SETTING

// The table of ICoreWebView2Settings3, which begins with those of the older two.
const ICoreWebView2Settings3Vtbl kSettingsVtbl = [] {
  auto t = stubbed<ICoreWebView2Settings3Vtbl>();
#define STAND_IN_SETTING(Name)                                                   \
  t.get_##Name = reinterpret_cast<decltype(t.get_##Name)>(&settings_get_##Name); \
  t.put_##Name = reinterpret_cast<decltype(t.put_##Name)>(&settings_put_##Name);
  // Second expansion: each setting's two slots point at its functions, cast to the slot's exact
  // type.
  STAND_IN_SETTINGS
#undef STAND_IN_SETTING
  return t;
}();
#undef STAND_IN_SETTINGS

// ---- resource responses and requests ---------------------------------------------------------

struct Response : Object {
  // Filled by env_create_response. The body is copied out of the host's stream, and request()
  // reads these fields back into the record.
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

struct Request : Object {
  std::wstring uri;
  // Only the URI is ever set, so the method always reads GET.
  std::wstring method = L"GET";
};

const ICoreWebView2WebResourceRequestVtbl kRequestVtbl = [] {
  auto t = stubbed<ICoreWebView2WebResourceRequestVtbl>();
  t.get_Uri = &get_text<&Request::uri>;
  t.get_Method = &get_text<&Request::method>;
  return t;
}();

// Owns one reference to the request and one to the response, both released by the destructor when
// the arguments die.
struct RequestArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  ~RequestArgs() {
    if (request) release(request);
    if (response) release(response);
  }
};

HRESULT STDMETHODCALLTYPE request_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* This,
                                                    ICoreWebView2WebResourceResponse* response) {
  auto* self = self_of<RequestArgs>(This);
  // The failure check comes first, so a failed put leaves any earlier response in place.
  if (failing("WebResourceRequestedEventArgs.put_Response")) return E_FAIL;
  // A second put replaces the first, and its reference is released so it is not leaked.
  if (self->response) release(self->response);
  self->response = reinterpret_cast<Response*>(response);
  // Takes its own reference, since the host releases its reference after the put. A null response
  // clears the answer, and request() then records answered false.
  if (self->response) add_ref(self->response);
  return S_OK;
}
const ICoreWebView2WebResourceRequestedEventArgsVtbl kRequestArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  t.get_Request = &get_object<&RequestArgs::request>;
  t.put_Response = &request_args_put_response;
  t.get_ResourceContext = &get_field<&RequestArgs::context>;
  return t;
}();

// Every slot is a stub, so any call the host makes on a response is recorded as unimplemented with
// its slot.
const ICoreWebView2WebResourceResponseVtbl kResponseVtbl = stubbed<ICoreWebView2WebResourceResponseVtbl>();

// ---- event arguments ---------------------------------------------------------------------

struct MessageArgs : Object {
  std::wstring source;
  std::wstring json_text;
  // json_text is always set; text is present only for string messages.
  std::optional<std::wstring> text;  // set when the page posted a string
};
HRESULT STDMETHODCALLTYPE message_try_string(ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* out) {
  auto* self = self_of<MessageArgs>(This);
  // A JSON message has no string form, so the host gets E_INVALIDARG and a null string.
  if (!self->text) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  *out = task_string(*self->text);
  return S_OK;
}
const ICoreWebView2WebMessageReceivedEventArgsVtbl kMessageArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  t.get_Source = &get_text<&MessageArgs::source>;
  t.get_WebMessageAsJson = &get_text<&MessageArgs::json_text>;
  t.TryGetWebMessageAsString = &message_try_string;
  return t;
}();

// A navigation's arguments: the host writes cancel through put_Cancel, and navigate reads it back
// after the handlers return.
struct NavigationArgs : Object {
  std::wstring uri;
  BOOL user = FALSE;
  BOOL cancel = FALSE;
  // The view's running navigation count; frame navigations leave it at 0.
  UINT64 id = 0;
};
// Navigations here never come from a redirect.
HRESULT STDMETHODCALLTYPE nav_get_redirected(ICoreWebView2NavigationStartingEventArgs*, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
const ICoreWebView2NavigationStartingEventArgsVtbl kNavigationArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
  t.get_Uri = &get_text<&NavigationArgs::uri>;
  t.get_IsUserInitiated = &get_field<&NavigationArgs::user>;
  t.get_IsRedirected = &nav_get_redirected;
  t.get_Cancel = &get_field<&NavigationArgs::cancel>;
  t.put_Cancel = &put_field<&NavigationArgs::cancel>;
  t.get_NavigationId = &get_field<&NavigationArgs::id>;
  return t;
}();

// Shared by the ContentLoading and NavigationCompleted arguments, each with its own table. Only a
// cancelled navigation sets success to FALSE.
struct LoadedArgs : Object {
  UINT64 id = 0;
  BOOL success = TRUE;
};
// The document is never an error page here.
HRESULT STDMETHODCALLTYPE content_get_error_page(ICoreWebView2ContentLoadingEventArgs*, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
const ICoreWebView2ContentLoadingEventArgsVtbl kContentArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2ContentLoadingEventArgsVtbl>();
  t.get_IsErrorPage = &content_get_error_page;
  t.get_NavigationId = &get_field<&LoadedArgs::id>;
  return t;
}();
// Success reports UNKNOWN, and the only failure this DLL makes, a cancelled navigation, reports
// OPERATION_CANCELED.
HRESULT STDMETHODCALLTYPE completed_get_status(ICoreWebView2NavigationCompletedEventArgs* This,
                                               COREWEBVIEW2_WEB_ERROR_STATUS* out) {
  *out = self_of<LoadedArgs>(This)->success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                            : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
  return S_OK;
}
const ICoreWebView2NavigationCompletedEventArgsVtbl kCompletedArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2NavigationCompletedEventArgsVtbl>();
  t.get_IsSuccess = &get_field<&LoadedArgs::success>;
  t.get_WebErrorStatus = &completed_get_status;
  t.get_NavigationId = &get_field<&LoadedArgs::id>;
  return t;
}();

struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL user = TRUE;
  BOOL handled = FALSE;
  // Records only whether the host offered a web view for the new window; the offered object is not
  // kept.
  bool new_window_set = false;
};
HRESULT STDMETHODCALLTYPE new_window_put_new_window(ICoreWebView2NewWindowRequestedEventArgs* This, ICoreWebView2*) {
  self_of<NewWindowArgs>(This)->new_window_set = true;
  return S_OK;
}
const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  t.get_Uri = &get_text<&NewWindowArgs::uri>;
  t.put_NewWindow = &new_window_put_new_window;
  t.put_Handled = &put_field<&NewWindowArgs::handled>;
  t.get_Handled = &get_field<&NewWindowArgs::handled>;
  t.get_IsUserInitiated = &get_field<&NewWindowArgs::user>;
  return t;
}();

struct PermissionArgs : Object {
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  // Starts as DEFAULT; the host's put_State is read back in permission().
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};
// Permission requests always claim the user started them.
HRESULT STDMETHODCALLTYPE permission_get_user(ICoreWebView2PermissionRequestedEventArgs*, BOOL* out) {
  *out = TRUE;
  return S_OK;
}
const ICoreWebView2PermissionRequestedEventArgsVtbl kPermissionArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2PermissionRequestedEventArgsVtbl>();
  t.get_Uri = &get_text<&PermissionArgs::uri>;
  t.get_PermissionKind = &get_field<&PermissionArgs::kind>;
  t.get_IsUserInitiated = &permission_get_user;
  t.get_State = &get_field<&PermissionArgs::state>;
  t.put_State = &put_field<&PermissionArgs::state>;
  return t;
}();

struct ProcessFailedArgs : Object {
  // Overwritten by process_failed with the kind the test asked for.
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
};
const ICoreWebView2ProcessFailedEventArgsVtbl kProcessFailedArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2ProcessFailedEventArgsVtbl>();
  t.get_ProcessFailedKind = &get_field<&ProcessFailedArgs::kind>;
  return t;
}();

// ---- the context menu ------------------------------------------------------------------

struct MenuItem : Object {
  // Serves as both the item's name and its label.
  std::wstring label;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
};
const ICoreWebView2ContextMenuItemVtbl kMenuItemVtbl = [] {
  auto t = stubbed<ICoreWebView2ContextMenuItemVtbl>();
  t.get_Name = &get_text<&MenuItem::label>;
  t.get_Label = &get_text<&MenuItem::label>;
  t.get_Kind = &get_field<&MenuItem::kind>;
  return t;
}();

struct MenuItems : Object {
  // The collection owns one reference per item, and the destructor releases them.
  std::vector<MenuItem*> items;
  ~MenuItems() {
    for (MenuItem* item : items) release(item);
  }
};
HRESULT STDMETHODCALLTYPE menu_items_count(ICoreWebView2ContextMenuItemCollection* This, UINT32* out) {
  *out = static_cast<UINT32>(self_of<MenuItems>(This)->items.size());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_at(ICoreWebView2ContextMenuItemCollection* This, UINT32 index,
                                        ICoreWebView2ContextMenuItem** out) {
  auto& items = self_of<MenuItems>(This)->items;
  // An index past the end answers E_INVALIDARG; otherwise the caller gets the item with its own
  // reference.
  if (index >= items.size()) return E_INVALIDARG;
  add_ref(items[index]);
  *out = reinterpret_cast<ICoreWebView2ContextMenuItem*>(items[index]);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE menu_items_remove(ICoreWebView2ContextMenuItemCollection* This, UINT32 index) {
  auto& items = self_of<MenuItems>(This)->items;
  if (index >= items.size()) return E_INVALIDARG;
  // The collection's reference is dropped and the item removed, so context_menu's record lists
  // only what the host left.
  release(items[index]);
  items.erase(items.begin() + index);
  return S_OK;
}
const ICoreWebView2ContextMenuItemCollectionVtbl kMenuItemsVtbl = [] {
  auto t = stubbed<ICoreWebView2ContextMenuItemCollectionVtbl>();
  t.get_Count = &menu_items_count;
  t.GetValueAtIndex = &menu_items_at;
  t.RemoveValueAtIndex = &menu_items_remove;
  return t;
}();

struct MenuTarget : Object {
  BOOL editable = FALSE;
  BOOL selection = FALSE;
};
// A selection makes the target selected text; anything else, editable or not, counts as the page.
HRESULT STDMETHODCALLTYPE menu_target_kind(ICoreWebView2ContextMenuTarget* This,
                                           COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) {
  *out = self_of<MenuTarget>(This)->selection ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT
                                              : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  return S_OK;
}
const ICoreWebView2ContextMenuTargetVtbl kMenuTargetVtbl = [] {
  auto t = stubbed<ICoreWebView2ContextMenuTargetVtbl>();
  t.get_Kind = &menu_target_kind;
  t.get_IsEditable = &get_field<&MenuTarget::editable>;
  t.get_HasSelection = &get_field<&MenuTarget::selection>;
  return t;
}();

// Owns the item collection and the target, both released by the destructor.
struct MenuArgs : Object {
  MenuItems* items = nullptr;
  MenuTarget* target = nullptr;
  BOOL handled = FALSE;
  ~MenuArgs() {
    if (items) release(items);
    if (target) release(target);
  }
};
const ICoreWebView2ContextMenuRequestedEventArgsVtbl kMenuArgsVtbl = [] {
  auto t = stubbed<ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
  t.get_MenuItems = &get_object<&MenuArgs::items>;
  t.get_ContextMenuTarget = &get_object<&MenuArgs::target>;
  t.put_Handled = &put_field<&MenuArgs::handled>;
  t.get_Handled = &get_field<&MenuArgs::handled>;
  return t;
}();

// ---- the web view ------------------------------------------------------------------------

struct WebView;
struct Controller;

// A pattern from AddWebResourceRequestedFilter, matched against request URIs by wildcard_match.
struct Filter {
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};

struct WebView : Object {
  // The number the test uses to address this view, also its key in g_views.
  int view = 0;
  HWND parent = nullptr;
  Settings* settings = nullptr;
  // Holds no reference; the controller holds one on the view instead.
  Controller* controller = nullptr;
  // Updated when a navigation commits, and reset by a page-process failure.
  std::wstring source = L"about:blank";
  UINT64 navigations = 0;
  // Only navigations reaching navigate are held; released ones come out of held in arrival order.
  bool hold = false;  // navigations wait for the action "release"
  std::deque<std::wstring> held;
  // Counts added document scripts; each script's id is the count as text.
  int scripts = 0;
  std::vector<Filter> filters;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;
  // Set by Controller.Close or by a browser-process failure. A closed view drops navigations and
  // is skipped by later browser failures.
  bool closed = false;
};

// Holds each view's first reference. Nothing erases entries, so actions can still address a closed
// view.
std::map<int, WebView*> g_views;

ICoreWebView2* as_interface(WebView* view) { return reinterpret_cast<ICoreWebView2*>(view); }

json view_record(const char* call, const WebView* view) { return {{"call", call}, {"view", view->view}}; }

// Sets the source first, so handlers reading get_Source already see the new document.
// ContentLoading and NavigationCompleted then share the navigation's id, with the committed record
// between them.
void commit(WebView* view, const std::wstring& uri, UINT64 id) {
  view->source = uri;
  auto* content =
      make_object<LoadedArgs>(kContentArgsVtbl, "ContentLoadingEventArgs", IID_ICoreWebView2ContentLoadingEventArgs);
  content->id = id;
  view->content_loading.raise(as_interface(view), reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(content));
  // Each argument object is released after its raise; a handler that wants to keep one must add
  // its own reference.
  release(content);
  report({{"event", "committed"}, {"view", view->view}, {"uri", narrow(uri.c_str())}});
  auto* done = make_object<LoadedArgs>(kCompletedArgsVtbl, "NavigationCompletedEventArgs",
                                       IID_ICoreWebView2NavigationCompletedEventArgs);
  done->id = id;
  view->navigation_completed.raise(as_interface(view),
                                   reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
  release(done);
}

// A navigation of the top frame: NavigationStarting, and unless the host cancels it, the
// new document (ContentLoading, then NavigationCompleted). A held view keeps the navigation
// until the action "release": a page that does not let go (stuck in its beforeunload).
void navigate(WebView* view, const std::wstring& uri, bool user, bool held = false) {
  // A closed view drops the navigation without any record.
  if (view->closed) return;
  // navigate_release passes held = true, so a released navigation goes through even while holding
  // stays on. Example: with hold on, Navigate to A is queued; "release" runs A's events; a later
  // Navigate waits again.
  if (view->hold && !held) {
    view->held.push_back(uri);
    report({{"event", "navigation_held"}, {"view", view->view}, {"uri", narrow(uri.c_str())}});
    return;
  }
  auto* args = make_object<NavigationArgs>(kNavigationArgsVtbl, "NavigationStartingEventArgs",
                                           IID_ICoreWebView2NavigationStartingEventArgs);
  args->uri = uri;
  args->user = user ? TRUE : FALSE;
  // Ids are taken before the handlers run, so a view's first navigation gets 1.
  args->id = ++view->navigations;
  view->navigation_starting.raise(as_interface(view),
                                  reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  // Both values are read before the release that may destroy the arguments.
  bool cancelled = args->cancel != FALSE;
  UINT64 id = args->id;
  release(args);
  report({{"event", "navigation"}, {"view", view->view}, {"uri", narrow(uri.c_str())}, {"cancelled", cancelled}});
  // A cancelled navigation gets no ContentLoading and keeps the old source; NavigationCompleted
  // reports failure.
  if (cancelled) {
    auto* done = make_object<LoadedArgs>(kCompletedArgsVtbl, "NavigationCompletedEventArgs",
                                         IID_ICoreWebView2NavigationCompletedEventArgs);
    done->id = id;
    done->success = FALSE;
    view->navigation_completed.raise(as_interface(view),
                                     reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(done));
    release(done);
    return;
  }
  commit(view, uri, id);
}

// The call is recorded now and its events come through later, so no handler runs inside Navigate.
// The reference taken here keeps the view alive until the job has run. A failed call schedules
// nothing, and a null URI navigates to an empty one.
HRESULT STDMETHODCALLTYPE wv_navigate(ICoreWebView2* This, LPCWSTR uri) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.Navigate", self);
  record["uri"] = narrow(uri);
  if (failing("WebView.Navigate", record)) return E_FAIL;
  report(record);
  add_ref(self);
  later([self, target = std::wstring(uri ? uri : L"")] {
    navigate(self, target, false);
    release(self);
  });
  return S_OK;
}
// The HTML is only recorded; the view navigates to about:blank as if loading it. This call has no
// failure check.
HRESULT STDMETHODCALLTYPE wv_navigate_to_string(ICoreWebView2* This, LPCWSTR html) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.NavigateToString", self);
  record["html"] = narrow(html);
  report(record);
  add_ref(self);
  later([self] {
    navigate(self, L"about:blank", false);
    release(self);
  });
  return S_OK;
}

// Each use makes the add and remove members for one event: record the call, then pass it to that
// event's Handlers.
#define STAND_IN_EVENT(Name, Member, Handler)                                                                     \
  HRESULT STDMETHODCALLTYPE wv_add_##Name(ICoreWebView2* This, Handler* handler, EventRegistrationToken* token) { \
    auto* self = self_of<WebView>(This);                                                                          \
    report(view_record("WebView.add_" #Name, self));                                                              \
    return self->Member.add(handler, token);                                                                      \
  }                                                                                                               \
  HRESULT STDMETHODCALLTYPE wv_remove_##Name(ICoreWebView2* This, EventRegistrationToken token) {                 \
    auto* self = self_of<WebView>(This);                                                                          \
    report(view_record("WebView.remove_" #Name, self));                                                           \
    return self->Member.remove(token);                                                                            \
  }
STAND_IN_EVENT(NavigationStarting, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
STAND_IN_EVENT(FrameNavigationStarting, frame_navigation_starting, ICoreWebView2NavigationStartingEventHandler)
STAND_IN_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
STAND_IN_EVENT(NavigationCompleted, navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
STAND_IN_EVENT(WebMessageReceived, web_message, ICoreWebView2WebMessageReceivedEventHandler)
STAND_IN_EVENT(WebResourceRequested, resource_requested, ICoreWebView2WebResourceRequestedEventHandler)
STAND_IN_EVENT(NewWindowRequested, new_window, ICoreWebView2NewWindowRequestedEventHandler)
STAND_IN_EVENT(PermissionRequested, permission, ICoreWebView2PermissionRequestedEventHandler)
STAND_IN_EVENT(WindowCloseRequested, close_requested, ICoreWebView2WindowCloseRequestedEventHandler)
STAND_IN_EVENT(DocumentTitleChanged, title_changed, ICoreWebView2DocumentTitleChangedEventHandler)
STAND_IN_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
STAND_IN_EVENT(ContextMenuRequested, context_menu, ICoreWebView2ContextMenuRequestedEventHandler)
#undef STAND_IN_EVENT

HRESULT STDMETHODCALLTYPE wv_add_script(ICoreWebView2* This, LPCWSTR script,
                                        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.AddScriptToExecuteOnDocumentCreated", self);
  record["script"] = narrow(script);
  if (failing("WebView.AddScriptToExecuteOnDocumentCreated", record)) return E_FAIL;
  report(record);
  std::wstring id = std::to_wstring(++self->scripts);
  if (handler) {
    handler->lpVtbl->AddRef(handler);
    later([handler, id] {
      handler->lpVtbl->Invoke(handler, S_OK, id.c_str());
      handler->lpVtbl->Release(handler);
    });
  }
  return S_OK;
}
// The script is only recorded and never run; the handler always gets S_OK with the JSON text null.
HRESULT STDMETHODCALLTYPE wv_execute_script(ICoreWebView2* This, LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.ExecuteScript", self);
  record["script"] = narrow(script);
  report(record);
  if (handler) {
    handler->lpVtbl->AddRef(handler);
    later([handler] {
      handler->lpVtbl->Invoke(handler, S_OK, L"null");
      handler->lpVtbl->Release(handler);
    });
  }
  return S_OK;
}
// The record includes the current document, so the test can see which page the message was aimed
// at.
HRESULT STDMETHODCALLTYPE wv_post_json(ICoreWebView2* This, LPCWSTR json_text) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.PostWebMessageAsJson", self);
  record["json"] = narrow(json_text);
  record["document"] = narrow(self->source.c_str());
  report(record);
  return S_OK;
}
// Recorded only; no page receives it.
HRESULT STDMETHODCALLTYPE wv_post_string(ICoreWebView2* This, LPCWSTR text) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.PostWebMessageAsString", self);
  record["text"] = narrow(text);
  report(record);
  return S_OK;
}
// Filters only accumulate, since no remove member is filled. A null pattern is stored as an empty
// one, which matches only an empty URI.
HRESULT STDMETHODCALLTYPE wv_add_filter(ICoreWebView2* This, LPCWSTR pattern,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  auto* self = self_of<WebView>(This);
  auto record = view_record("WebView.AddWebResourceRequestedFilter", self);
  record["pattern"] = narrow(pattern);
  record["context"] = static_cast<int>(context);
  report(record);
  self->filters.push_back({pattern ? pattern : L"", context});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_stop(ICoreWebView2* This) {
  report(view_record("WebView.Stop", self_of<WebView>(This)));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE wv_open_dev_tools(ICoreWebView2* This) {
  report(view_record("WebView.OpenDevToolsWindow", self_of<WebView>(This)));
  return S_OK;
}

// The table of ICoreWebView2_11, which begins with those of ICoreWebView2 to _10.
const ICoreWebView2_11Vtbl kWebViewVtbl = [] {
  // ICoreWebView2_11's slots take ICoreWebView2_11* while these functions take ICoreWebView2*; the
  // cast makes each function fit its slot's exact type.
  auto t = stubbed<ICoreWebView2_11Vtbl>();
#define STAND_IN_MEMBER(Member, Fn) t.Member = reinterpret_cast<decltype(t.Member)>(Fn)
  // The interface and output types are given explicitly because a function that is then cast gives
  // the template nothing to deduce them from.
  STAND_IN_MEMBER(get_Settings, (&get_object<&WebView::settings, ICoreWebView2, ICoreWebView2Settings>));
  STAND_IN_MEMBER(get_Source, (&get_text<&WebView::source, ICoreWebView2>));
  STAND_IN_MEMBER(Navigate, &wv_navigate);
  STAND_IN_MEMBER(NavigateToString, &wv_navigate_to_string);
#define STAND_IN_EVENT(Name)                   \
  STAND_IN_MEMBER(add_##Name, &wv_add_##Name); \
  STAND_IN_MEMBER(remove_##Name, &wv_remove_##Name);
  STAND_IN_EVENT(NavigationStarting)
  STAND_IN_EVENT(FrameNavigationStarting)
  STAND_IN_EVENT(ContentLoading)
  STAND_IN_EVENT(NavigationCompleted)
  STAND_IN_EVENT(WebMessageReceived)
  STAND_IN_EVENT(WebResourceRequested)
  STAND_IN_EVENT(NewWindowRequested)
  STAND_IN_EVENT(PermissionRequested)
  STAND_IN_EVENT(WindowCloseRequested)
  STAND_IN_EVENT(DocumentTitleChanged)
  STAND_IN_EVENT(ProcessFailed)
  STAND_IN_EVENT(ContextMenuRequested)
#undef STAND_IN_EVENT
  STAND_IN_MEMBER(AddScriptToExecuteOnDocumentCreated, &wv_add_script);
  STAND_IN_MEMBER(ExecuteScript, &wv_execute_script);
  STAND_IN_MEMBER(PostWebMessageAsJson, &wv_post_json);
  STAND_IN_MEMBER(PostWebMessageAsString, &wv_post_string);
  STAND_IN_MEMBER(AddWebResourceRequestedFilter, &wv_add_filter);
  STAND_IN_MEMBER(Stop, &wv_stop);
  STAND_IN_MEMBER(OpenDevToolsWindow, &wv_open_dev_tools);
#undef STAND_IN_MEMBER
  return t;
}();

// ---- the controller --------------------------------------------------------------------

struct Controller : Object {
  // The controller holds a reference to its view, which the destructor releases.
  WebView* view = nullptr;
  // Set by put_Bounds and read back in window_facts.
  RECT bounds{};
  BOOL visible = TRUE;
  ~Controller() {
    if (view) release(view);
  }
};

HRESULT STDMETHODCALLTYPE ctl_put_visible(ICoreWebView2Controller* This, BOOL value) {
  auto* self = self_of<Controller>(This);
  self->visible = value;
  report({{"call", "Controller.put_IsVisible"}, {"view", self->view->view}, {"value", value != FALSE}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_put_bounds(ICoreWebView2Controller* This, RECT value) {
  auto* self = self_of<Controller>(This);
  self->bounds = value;
  // Example: bounds {0, 0, 800, 600} are recorded as width 800 and height 600.
  report({{"call", "Controller.put_Bounds"},
          {"view", self->view->view},
          {"width", value.right - value.left},
          {"height", value.bottom - value.top}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_move_focus(ICoreWebView2Controller* This, COREWEBVIEW2_MOVE_FOCUS_REASON) {
  report({{"call", "Controller.MoveFocus"}, {"view", self_of<Controller>(This)->view->view}});
  return S_OK;
}
// Accepted and not recorded.
HRESULT STDMETHODCALLTYPE ctl_notify_moved(ICoreWebView2Controller*) { return S_OK; }
HRESULT STDMETHODCALLTYPE ctl_get_parent(ICoreWebView2Controller* This, HWND* out) {
  *out = self_of<Controller>(This)->view->parent;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_get_webview(ICoreWebView2Controller* This, ICoreWebView2** out) {
  auto* self = self_of<Controller>(This);
  add_ref(self->view);
  *out = as_interface(self->view);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ctl_close(ICoreWebView2Controller* This) {
  auto* self = self_of<Controller>(This);
  report({{"call", "Controller.Close"}, {"view", self->view->view}});
  // Only marks the view closed: later navigations are dropped, and registered handlers stay.
  self->view->closed = true;
  return S_OK;
}

// ICoreWebView2Controller has get_CoreWebView2 after Close in its table.
const ICoreWebView2ControllerVtbl kControllerVtbl = [] {
  auto t = stubbed<ICoreWebView2ControllerVtbl>();
  t.get_IsVisible = &get_field<&Controller::visible>;
  t.put_IsVisible = &ctl_put_visible;
  t.get_Bounds = &get_field<&Controller::bounds>;
  t.put_Bounds = &ctl_put_bounds;
  t.MoveFocus = &ctl_move_focus;
  t.NotifyParentWindowPositionChanged = &ctl_notify_moved;
  t.get_ParentWindow = &ctl_get_parent;
  t.get_CoreWebView2 = &ctl_get_webview;
  t.Close = &ctl_close;
  return t;
}();

// ---- the environment ---------------------------------------------------------------------

struct Environment : Object {};
// Taken when CreateCoreWebView2Controller is called, even if creation then fails, so view numbers
// follow the order of the host's calls starting at 1.
int g_next_view = 1;
// Read once from ZORVANEL_STAND_IN_FAIL in start_pump.
std::string g_fail;

HRESULT STDMETHODCALLTYPE env_create_controller(ICoreWebView2Environment* This, HWND parent,
                                                ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)This;
  // The number is fixed and recorded at call time, before the null-handler check, so even a
  // refused call uses one up.
  int number = g_next_view++;
  report({{"call", "Environment.CreateCoreWebView2Controller"}, {"view", number}});
  if (!handler) return E_INVALIDARG;
  handler->lpVtbl->AddRef(handler);
  later([=] {
    // The "controller" mode answers every creation with an error and no controller, and no view is
    // made.
    if (g_fail == "controller") {
      handler->lpVtbl->Invoke(handler, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
      handler->lpVtbl->Release(handler);
      return;
    }
    auto* view = make_object<WebView>(kWebViewVtbl, "WebView", IID_ICoreWebView2);
    // Queries for ICoreWebView2_11 are answered with the same object unless that interface is
    // named as lacking.
    view->newer = {{&IID_ICoreWebView2_11, "ICoreWebView2_11"}};
    view->view = number;
    view->parent = parent;
    // The view's only reference to its settings; get_Settings hands out extra ones.
    view->settings = make_object<Settings>(kSettingsVtbl, "Settings", IID_ICoreWebView2Settings);
    view->settings->newer = {{&IID_ICoreWebView2Settings2, "ICoreWebView2Settings2"},
                             {&IID_ICoreWebView2Settings3, "ICoreWebView2Settings3"}};
    view->settings->view = number;
    auto* controller = make_object<Controller>(kControllerVtbl, "Controller", IID_ICoreWebView2Controller);
    controller->view = view;
    // The controller's reference to the view, released in ~Controller.
    add_ref(view);
    view->controller = controller;
    g_views[number] = view;  // holds the view's first reference
    handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
    handler->lpVtbl->Release(handler);
    release(controller);  // the host holds what it needs
  });
  return S_OK;
}

// The stream's content is copied whole when the response is made, so later changes to the stream
// are not seen. A failed call is recorded with its status and gives a null response.
HRESULT STDMETHODCALLTYPE env_create_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                              LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  if (failing("Environment.CreateWebResourceResponse", {{"status", status}})) {
    *out = nullptr;
    return E_FAIL;
  }
  auto* response = make_object<Response>(kResponseVtbl, "WebResourceResponse", IID_ICoreWebView2WebResourceResponse);
  response->status = status;
  response->reason = narrow(reason);
  response->headers = narrow(headers);
  if (content) {
    LARGE_INTEGER start{};
    // Rewinds first, so a stream whose position was left at its end still yields the whole body.
    content->lpVtbl->Seek(content, start, STREAM_SEEK_SET, nullptr);
    char chunk[8192];
    ULONG got = 0;
    // Reads until a chunk comes back empty or a read fails.
    while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &got)) && got > 0) {
      response->body.append(chunk, got);
    }
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE env_get_version(ICoreWebView2Environment*, LPWSTR* out) {
  *out = task_string(L"0.0.0.0 stand-in");
  return S_OK;
}

const ICoreWebView2EnvironmentVtbl kEnvironmentVtbl = [] {
  auto t = stubbed<ICoreWebView2EnvironmentVtbl>();
  t.CreateCoreWebView2Controller = &env_create_controller;
  t.CreateWebResourceResponse = &env_create_response;
  t.get_BrowserVersionString = &env_get_version;
  return t;
}();

// ---- the test's actions -------------------------------------------------------------------

// Wildcards of a resource filter: "*" matches any run of characters.
bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
  // An empty pattern matches only the end of the text. The match is case-sensitive, and only "*"
  // is special.
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
  return *text && (*pattern == *text) && wildcard_match(pattern + 1, text + 1);
}

// Plays a request from the page. The host sees it only if one of its filters matches the URI;
// otherwise only the record says filtered false.
void request(WebView* view, const json& action) {
  std::wstring uri = widen(action.value("uri", ""));
  bool filtered = false;
  // Any one matching filter is enough, and the short-circuit skips matching once one has hit.
  for (const auto& f : view->filters) filtered = filtered || wildcard_match(f.pattern.c_str(), uri.c_str());
  json record{{"event", "response"}, {"view", view->view}, {"uri", narrow(uri.c_str())}, {"filtered", filtered}};
  if (!filtered) {
    report(record);
    return;
  }
  auto* args = make_object<RequestArgs>(kRequestArgsVtbl, "WebResourceRequestedEventArgs",
                                        IID_ICoreWebView2WebResourceRequestedEventArgs);
  args->request = make_object<Request>(kRequestVtbl, "WebResourceRequest", IID_ICoreWebView2WebResourceRequest);
  args->request->uri = uri;
  view->resource_requested.raise(as_interface(view),
                                 reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // The response the host set is read back, with its body in base64 and its byte count. With no
  // response set, the record says answered false.
  if (args->response) {
    record["status"] = args->response->status;
    record["reason"] = args->response->reason;
    record["headers"] = args->response->headers;
    record["body"] = base64(args->response->body);
    record["size"] = args->response->body.size();
  } else {
    record["answered"] = false;
  }
  // Releasing the arguments also releases the request and any response they hold.
  release(args);
  report(record);
}

void post_message(WebView* view, const json& action) {
  auto* args = make_object<MessageArgs>(kMessageArgsVtbl, "WebMessageReceivedEventArgs",
                                        IID_ICoreWebView2WebMessageReceivedEventArgs);
  // The source defaults to the view's current document.
  args->source = widen(action.value("source", narrow(view->source.c_str())));
  // A "text" action makes a string message whose JSON form is the quoted string: text hi gives
  // "\"hi\"". Otherwise the "json" value is passed as JSON, or null when missing.
  if (action.contains("text")) {
    std::string text = action["text"].get<std::string>();
    args->text = widen(text);
    args->json_text = widen(json(text).dump());
  } else {
    args->json_text = widen(action.value("json", json(nullptr)).dump());
  }
  view->web_message.raise(as_interface(view), reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
  // The handler count shows whether the host was listening when the message arrived.
  report({{"event", "message_delivered"}, {"view", view->view}, {"handlers", view->web_message.size()}});
}

// A subframe navigation: only FrameNavigationStarting is raised. It takes no id and starts no
// document events, and the view's source does not change.
void frame_navigate(WebView* view, const json& action) {
  auto* args = make_object<NavigationArgs>(kNavigationArgsVtbl, "NavigationStartingEventArgs",
                                           IID_ICoreWebView2NavigationStartingEventArgs);
  args->uri = widen(action.value("uri", ""));
  view->frame_navigation_starting.raise(as_interface(view),
                                        reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  report({{"event", "frame_navigation"},
          {"view", view->view},
          {"uri", action.value("uri", "")},
          {"cancelled", args->cancel != FALSE}});
  release(args);
}

void new_window(WebView* view, const json& action) {
  auto* args = make_object<NewWindowArgs>(kNewWindowArgsVtbl, "NewWindowRequestedEventArgs",
                                          IID_ICoreWebView2NewWindowRequestedEventArgs);
  args->uri = widen(action.value("uri", ""));
  view->new_window.raise(as_interface(view), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  report({{"event", "new_window"},
          {"view", view->view},
          {"handled", args->handled != FALSE},
          {"new_window", args->new_window_set}});
  release(args);
}

void permission(WebView* view, const json& action) {
  auto* args = make_object<PermissionArgs>(kPermissionArgsVtbl, "PermissionRequestedEventArgs",
                                           IID_ICoreWebView2PermissionRequestedEventArgs);
  args->uri = widen(action.value("uri", narrow(view->source.c_str())));
  // The kind is the raw number from the action, 0 when missing.
  args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(action.value("kind", 0));
  view->permission.raise(as_interface(view), reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
  // Any state other than deny or allow, including one the host never set, is recorded as
  // "default".
  const char* state = args->state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
                      : args->state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                                           : "default";
  report({{"event", "permission"}, {"view", view->view}, {"state", state}});
  release(args);
}

// The runtime's process failing: the browser process (kind 0) takes every web view with it,
// a page process (kind 1) only its own view's document.
void process_failed(WebView* view, const json& action) {
  // Any kind other than the browser process exiting takes the single-view branch below.
  auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(action.value("kind", 0));
  std::vector<WebView*> hit;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    for (auto& [number, v] : g_views) {
      // Views already closed are left out, so a second browser failure reaches only views made
      // since.
      if (!v->closed) hit.push_back(v);
    }
  } else {
    hit.push_back(view);
  }
  json views = json::array();
  for (WebView* v : hit) {
    auto* args = make_object<ProcessFailedArgs>(kProcessFailedArgsVtbl, "ProcessFailedEventArgs",
                                                IID_ICoreWebView2ProcessFailedEventArgs);
    args->kind = kind;
    v->process_failed.raise(as_interface(v), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    release(args);
    views.push_back(v->view);
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Views are closed only after every handler has run, so handlers still see them open.
    for (WebView* v : hit) v->closed = true;
  } else {
    view->source = L"about:blank";  // the runtime's own error page
  }
  report({{"event", "process_failed"}, {"kind", static_cast<int>(kind)}, {"views", views}});
}

// A right click: the menu as the runtime made it (`items`, "separator" for a separator)
// over an editable field or a selection; the record says what the host left of it.
void context_menu(WebView* view, const json& action) {
  auto* args = make_object<MenuArgs>(kMenuArgsVtbl, "ContextMenuRequestedEventArgs",
                                     IID_ICoreWebView2ContextMenuRequestedEventArgs);
  args->target = make_object<MenuTarget>(kMenuTargetVtbl, "ContextMenuTarget", IID_ICoreWebView2ContextMenuTarget);
  // Both flags default to false, giving a plain page target.
  args->target->editable = action.value("editable", false) ? TRUE : FALSE;
  args->target->selection = action.value("selection", false) ? TRUE : FALSE;
  args->items =
      make_object<MenuItems>(kMenuItemsVtbl, "ContextMenuItemCollection", IID_ICoreWebView2ContextMenuItemCollection);
  for (const auto& name : action.value("items", json::array())) {
    auto* item = make_object<MenuItem>(kMenuItemVtbl, "ContextMenuItem", IID_ICoreWebView2ContextMenuItem);
    item->label = widen(name.get<std::string>());
    // The label stays "separator" even for a separator item.
    if (name == "separator") item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    args->items->items.push_back(item);
  }
  view->context_menu.raise(as_interface(view), reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
  json left = json::array();
  // Lists the labels the host left after removing items, in order.
  for (MenuItem* item : args->items->items) left.push_back(narrow(item->label.c_str()));
  report({{"event", "context_menu"},
          {"view", view->view},
          {"handlers", view->context_menu.size()},
          {"handled", args->handled != FALSE},
          {"items", left}});
  release(args);
}

// Reads the host's top window that holds the view, as the user would see it, together with the
// view's settings and controller bounds.
json window_facts(WebView* view) {
  HWND w = view->parent;
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  RECT client{}, outer{};
  GetClientRect(w, &client);
  GetWindowRect(w, &outer);
  MINMAXINFO limits{};
  // Asks the window itself for its tracking limits, so the reply reflects the host's
  // WM_GETMINMAXINFO handling.
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // The frame is the difference between outer and client size. It turns the window-size minimum
  // into a client-size minimum: outer width 816 and client 800 give a frame of 16, so a minimum
  // tracking width of 416 reports 400.
  int frame_w = (outer.right - outer.left) - (client.right - client.left);
  int frame_h = (outer.bottom - outer.top) - (client.bottom - client.top);
  wchar_t cls[128] = {};
  GetClassNameW(w, cls, 128);
  json settings = json::object();
  for (const auto& [name, value] : view->settings->values) settings[name] = value;
  return {{"event", "window"},
          {"view", view->view},
          {"exists", IsWindow(w) != FALSE},
          {"title", narrow(title)},
          {"class", narrow(cls)},
          {"width", client.right - client.left},
          {"height", client.bottom - client.top},
          {"min_width", limits.ptMinTrackSize.x - frame_w},
          {"min_height", limits.ptMinTrackSize.y - frame_h},
          {"iconic", IsIconic(w) != FALSE},
          {"visible", IsWindowVisible(w) != FALSE},
          {"foreground", GetForegroundWindow() == w},
          {"topmost", (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0},
          {"bounds_width", view->controller ? view->controller->bounds.right - view->controller->bounds.left : 0},
          {"bounds_height", view->controller ? view->controller->bounds.bottom - view->controller->bounds.top : 0},
          {"source", narrow(view->source.c_str())},
          {"settings", settings}};
}

// The resources of the process's executable, as the resource loader and the version API
// read them: the icon group 32512, the version block's strings and fixed version, the
// application manifest's text.
json executable_resources() {
  // The null module name gives the host's executable, not this DLL.
  HMODULE exe = GetModuleHandleW(nullptr);
  json out{{"event", "resources"}};
  if (HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(32512), RT_GROUP_ICON)) {
    // GRPICONDIR: reserved, type, count, then 14 bytes per image (width, height, ...).
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(exe, group)));
    // The image count is a little-endian 16-bit value at offset 4, and each image's width is the
    // first byte of its 14-byte entry.
    int count = bytes[4] | (bytes[5] << 8);
    json sizes = json::array();
    for (int i = 0; i < count; ++i) {
      int width = bytes[6 + i * 14];
      // A stored width of 0 means 256, as the icon format defines.
      sizes.push_back(width == 0 ? 256 : width);
    }
    out["icon_sizes"] = sizes;
  }
  if (HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(exe, manifest)));
    // The manifest is copied by its resource size, so no terminator is needed.
    out["manifest"] = std::string(text, SizeofResource(exe, manifest));
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  std::vector<std::uint8_t> block(size);
  // An executable with no version block has size 0, and the version fields are left out of the
  // record.
  if (size > 0 && GetFileVersionInfoW(path, 0, size, block.data())) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
      out["file_version"] =
          std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
          std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"ProductVersion", L"FileVersion"}) {
      wchar_t* value = nullptr;
      // Only this one fixed translation block is read, and strings missing from it are left out.
      std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
      if (VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value) {
        out[narrow(name)] = narrow(value);
      }
    }
  }
  return out;
}

// Set by cbt_hook when a message box appears and cleared once the test answers it.
HWND g_box = nullptr;

// Runs one test action on the UI thread. The view defaults to number 1. The three actions that
// need no view are handled before the view lookup; the rest report an error when the view is
// unknown. Each action ends in a record, so the test can wait for one line per action.
void run_action(const json& action) {
  std::string what = action.value("do", "");
  int number = action.value("view", 1);
  auto found = g_views.find(number);
  WebView* view = found == g_views.end() ? nullptr : found->second;
  if (what == "resources") return report(executable_resources());
  if (what == "fail") {
    fail_calls(action.value("call", ""), action.value("times", 1));
    return report({{"event", "failing"}, {"call", action.value("call", "")}});
  }
  if (what == "answer_box") {
    if (!g_box) return report({{"event", "error"}, {"what", "no message box to answer"}});
    // An OK command closes the box as pressing OK would. Clearing g_box makes a second answer
    // report an error.
    PostMessageW(g_box, WM_COMMAND, IDOK, 0);
    g_box = nullptr;
    return report({{"event", "box_answered"}});
  }
  if (!view) return report({{"event", "error"}, {"what", "no view " + std::to_string(number)}, {"action", what}});
  if (what == "request") return request(view, action);
  if (what == "message") return post_message(view, action);
  // Navigations started by the test default to user-initiated and are held like the host's own
  // when holding is on.
  if (what == "navigate") return navigate(view, widen(action.value("uri", "")), action.value("user", true));
  if (what == "frame_navigate") return frame_navigate(view, action);
  if (what == "new_window") return new_window(view, action);
  if (what == "permission") return permission(view, action);
  if (what == "window") return report(window_facts(view));
  if (what == "process_failed") return process_failed(view, action);
  if (what == "context_menu") return context_menu(view, action);
  if (what == "close_page") {
    // The close request carries null arguments.
    view->close_requested.raise(as_interface(view), static_cast<IUnknown*>(nullptr));
    return report({{"event", "close_page_sent"}, {"view", number}});
  }
  if (what == "close_frame") {
    // Posted, not sent, so the host handles the close from its own message loop after this action
    // ends.
    PostMessageW(view->parent, WM_CLOSE, 0, 0);
    return report({{"event", "close_frame_sent"}, {"view", number}});
  }
  if (what == "minimize") {
    ShowWindow(view->parent, SW_MINIMIZE);
    return report({{"event", "minimized"}, {"view", number}, {"iconic", IsIconic(view->parent) != FALSE}});
  }
  if (what == "hold") {
    // Defaults to on. Turning it off does not release navigations already held; each still needs
    // its own "release".
    view->hold = action.value("on", true);
    return report({{"event", "held"}, {"view", number}, {"on", view->hold}});
  }
  if (what == "release") {
    // Each "release" runs the oldest held navigation once.
    if (view->held.empty()) return report({{"event", "error"}, {"what", "no navigation held"}});
    std::wstring uri = view->held.front();
    view->held.pop_front();
    return navigate(view, uri, false, true);
  }
  report({{"event", "error"}, {"what", "unknown action"}, {"action", what}});
}

// Runs on the thread that made the message-only window, the thread that first created an
// environment, so actions and queued jobs run only while that thread pumps messages.
LRESULT CALLBACK pump_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunActions) {
    // Each item is taken under the lock and run with the lock released. An action or job that
    // queues more work does not deadlock, and new work is picked up in the same loop.
    for (;;) {
      json action;
      {
        std::lock_guard lock(g_actions_mutex);
        if (g_actions.empty()) break;
        action = std::move(g_actions.front());
        g_actions.pop_front();
      }
      run_action(action);
    }
    return 0;
  }
  if (msg == kRunPosted) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(g_posted_mutex);
        if (g_posted.empty()) break;
        job = std::move(g_posted.front());
        g_posted.pop_front();
      }
      job();
    }
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// A message box of this process (when the runtime failed): reported with its text,
// answered by the test.
HHOOK g_hook = nullptr;
LRESULT CALLBACK cbt_hook(int code, WPARAM wp, LPARAM lp) {
  // HCBT_ACTIVATE fires as a window is about to be activated. Only dialog-class windows are taken,
  // and the same box activating again is not reported twice.
  if (code == HCBT_ACTIVATE) {
    HWND w = reinterpret_cast<HWND>(wp);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (std::wstring(cls) == L"#32770" && g_box != w) {
      g_box = w;
      wchar_t title[256] = {};
      GetWindowTextW(w, title, 256);
      std::wstring text(4096, L'\0');
      // The text buffer is cut to the length actually copied.
      text.resize(GetDlgItemTextW(w, 0xFFFF, text.data(), static_cast<int>(text.size())));
      report({{"event", "message_box"}, {"title", narrow(title)}, {"text", narrow(text.c_str())}});
    }
  }
  // Every hook event is passed on, so the host's own windows behave as normal.
  return CallNextHookEx(g_hook, code, wp, lp);
}

// Set by DllMain, used to register the pump's window class and to install the hook.
HMODULE g_module = nullptr;

// Runs once; g_pump being set makes later calls return at once. The failure settings are read from
// the environment only here, before the control connection, so later changes to those variables
// are ignored.
void start_pump() {
  if (g_pump) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = pump_proc;
  wc.hInstance = g_module;
  wc.lpszClassName = L"ZorvanelStandInPump";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a window that is never shown and only receives posted messages.
  g_pump = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
  char fail[32] = {};
  if (GetEnvironmentVariableA("ZORVANEL_STAND_IN_FAIL", fail, sizeof fail) > 0) g_fail = fail;
  char list[1024] = {};
  if (GetEnvironmentVariableA("ZORVANEL_STAND_IN_FAIL_CALLS", list, sizeof list) > 0) fail_calls_from(list);
  char lack[256] = {};
  if (GetEnvironmentVariableA("ZORVANEL_STAND_IN_LACK", lack, sizeof lack) > 0) g_lacking = lack;
  // The hook covers only the calling thread, so only message boxes on the host's UI thread are
  // reported.
  g_hook = SetWindowsHookExW(WH_CBT, cbt_hook, g_module, GetCurrentThreadId());
  connect_control();
}

}  // namespace

// Only keeps the module handle for start_pump.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

// Records the call, including the calling thread, before any failure mode, so the test sees every
// attempt.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  start_pump();
  report({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
          {"browser_folder", browser_folder ? json(narrow(browser_folder)) : json(nullptr)},
          {"user_data_folder", user_data_folder ? json(narrow(user_data_folder)) : json(nullptr)},
          {"options", options != nullptr},
          {"thread", GetCurrentThreadId()}});
  // What the loader answers on a machine without the runtime.
  if (g_fail == "create") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!handler) return E_INVALIDARG;
  handler->lpVtbl->AddRef(handler);
  // The failure count is used up when the call is made, not when the completion runs.
  const bool fail_now = failing("CreateCoreWebView2EnvironmentWithOptions.completed");
  later([handler, fail_now] {
    if (g_fail == "async" || fail_now) {
      handler->lpVtbl->Invoke(handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    } else {
      auto* env = make_object<Environment>(kEnvironmentVtbl, "Environment", IID_ICoreWebView2Environment);
      handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
      // The host must add its own reference to keep the environment; this one is dropped right
      // after the handler returns.
      release(env);
    }
    handler->lpVtbl->Release(handler);
  });
  return S_OK;
}

// Records itself as CreateCoreWebView2EnvironmentWithOptions with null folders and no options.
STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}
