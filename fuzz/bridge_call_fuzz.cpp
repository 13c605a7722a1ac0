// Fuzz target for the page bridge's readers: the call a page posts ({"cmd", "args",
// "bytes"}), the arguments the shell's own operations read from it, and the arguments the
// commands read (read_command_args), all through Bridge::handle as the window host calls
// it. The input is one or more messages from one page, separated by NUL bytes (which a
// JSON text never holds); its first byte picks the calling window and whether the page is
// one of the application's. Checked:
//  - every message is answered exactly once, at once here, and never with an exception,
//    by an envelope the page's side reads: {"ok":true,"value":V} or {"ok":false,"error":E};
//  - a message that is no call answers "shell: malformed call" and reaches nothing; a
//    call read is written again and reads back the same;
//  - a page of another origin, a window without the grant, an unknown command and an
//    operation this shell does not carry out are each refused with their text;
//  - a command's arguments, once read, are written again and read back the same; refused,
//    the text names the first declared argument that does not read;
//  - the shell's operations read their arguments as the object reader reads them: the
//    listeners added and removed are those named, an event queued afterwards reaches
//    exactly their handlers in the order added, what is emitted or opened is what the
//    arguments say, and an emitted payload is one JSON value that page_json writes in
//    ASCII and, written again, leaves as it is.
// The messages are handled on a thread with a stack of 256 KiB, much less than the window
// host's: a reader whose stack grows with its input overflows it within the fuzzer's input
// size, where on the host it would take a longer message.
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "core/command.hpp"
#include "fuzz_check.hpp"
#include "shell/app_config.hpp"
#include "shell/detail/bridge.hpp"
#include "shell/detail/operation_catalogue.hpp"
#include "shell/detail/operations.hpp"
#include "updater/update_records.hpp"

namespace {

using namespace zorvanel;
using fuzz::check;
using Members = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kOrigin = "zorvanel://localhost";
constexpr shell::PageId kPage = 7;

// The grant the launcher gives its pages (shell/app_config.cpp): every granted operation
// of the catalogue, to the windows "main" and "chat".
const shell::AppConfig& app_config() {
  static const shell::AppConfig ctx = [] {
    shell::AppConfig c;
    c.product_name = "Zorvanel Launcher";
    c.version = {0, 2, 69};
    c.identifier = "org.zorvanel.launcher";
    for (const shell::ShellOperation& op : shell::operation_catalogue()) {
      if (op.granted) c.access.granted.push_back({std::string(op.name), {"chat", "main"}, shell::OriginKind::Local});
    }
    return c;
  }();
  return ctx;
}

// Argument lists as the launcher's command table declares them (app/command_table.cpp):
// none, texts, an optional number before texts, bytes, a checked record.
const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {"get_paths", {}, {}},
      {"set_channel", {{"channel", ArgKind::Text}}, {}},
      {"set_launch_options",
       {{"maxHeapMb", ArgKind::OptionalU32}, {"extraJvmArgs", ArgKind::Text}, {"wrapperCommand", ArgKind::Text}},
       {}},
      {"chat_dm", {{"to", ArgKind::Text}, {"text", ArgKind::Text}}, {}},
      {"upload_skin", {{"pngBytes", ArgKind::Bytes}}, {}},
      {"install_update", {{"info", ArgKind::Json, updater::check_update_info_arg}}, {}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : commands())
    if (spec.name == name) return &spec;
  return nullptr;
}

struct Emitted {
  std::optional<std::string> window;  // emit_to's target; nothing for every window
  std::string event;
  std::string payload;
};

class Host final : public ShellHandle {
 public:
  std::vector<Emitted> emitted;

  bool emit_all(std::string_view event, std::string payload_json) override {
    emitted.push_back({std::nullopt, std::string(event), std::move(payload_json)});
    return true;
  }
  bool emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    emitted.push_back({std::string(label), std::string(event), std::move(payload_json)});
    return true;
  }
  void on_window_closed(WindowClosedListener) override {}
  bool has_window(std::string_view) override { return false; }
  void show_window(std::string_view) override {}
  void unminimize_window(std::string_view) override {}
  void set_always_on_top(std::string_view, bool) override {}
  void focus_window(std::string_view) override {}
  Status create_window(const WindowConfig&) override { return fail("no windows here"); }
  Status open_url(const std::string&) override { return fail("no opening here"); }
};

class Opener final : public UrlOpener {
 public:
  std::vector<std::string> opened;

 protected:
  Status launch(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
};

bool is_json_value(std::string_view text) {
  json::Reader r(text);
  return r.skip_value() && r.finish();
}

// ---- reading values as the object reader gives them ---------------------------------------

Members members_of(std::string_view object) {
  auto members = json::object_members(object);
  return members ? std::move(*members) : Members{};
}

std::optional<std::string> member(const Members& members, std::string_view key) {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::string> text_member(const Members& members, std::string_view key) {
  auto value = member(members, key);
  if (!value) return std::nullopt;
  json::Reader r(*value);
  std::string out;
  if (r.peek() != json::Reader::Kind::String || !r.read_string(out)) return std::nullopt;
  return out;
}

std::optional<long long> integer_member(const Members& members, std::string_view key) {
  auto value = member(members, key);
  if (!value) return std::nullopt;
  json::Reader r(*value);
  std::int64_t out = 0;
  if (r.peek() != json::Reader::Kind::Number || !r.read_i64(out)) return std::nullopt;
  return out;
}

// ---- the commands' arguments ----------------------------------------------------------------

std::string write_args(std::span<const ArgSpec> specs, const CommandArgs& args) {
  json::Writer w;
  w.begin_object();
  for (const ArgSpec& spec : specs) {
    w.key(spec.key);
    switch (spec.kind) {
      case ArgKind::Text: w.string(args.text(spec.key)); break;
      case ArgKind::OptionalU32:
        if (auto v = args.optional_u32(spec.key)) {
          w.u64(*v);
        } else {
          w.null();
        }
        break;
      case ArgKind::Bytes:
        w.begin_array();
        for (std::uint8_t b : args.bytes(spec.key)) w.u64(b);
        w.end_array();
        break;
      case ArgKind::Json: w.raw(args.json(spec.key)); break;
    }
  }
  return w.end_object().take();
}

void check_command_args(const CommandSpec& spec, const Invocation& call, const Result<CommandArgs>& args) {
  const std::span<const ArgSpec> specs(spec.args);
  if (args) {
    check(!call.bytes_payload || specs.empty(), "a bytes payload gives no arguments");
    const std::string text = write_args(specs, *args);
    auto again = read_command_args(spec.name, specs, text, false);
    check(again.ok() && write_args(specs, *again) == text, "arguments written again read back the same");
    return;
  }
  const std::string& refusal = args.error();
  std::size_t named = 0;
  while (named < specs.size() && !refusal.starts_with(invalid_args_text(specs[named].key, spec.name, ""))) ++named;
  check(named < specs.size(), "a refusal names a declared argument and the command");
  check(refusal.size() > invalid_args_text(specs[named].key, spec.name, "").size(), "a refusal gives its reason");
  if (named > 0) {
    check(read_command_args(spec.name, specs.first(named), call.args_json, call.bytes_payload).ok(),
          "the arguments before the one named read");
  }
  auto up_to = read_command_args(spec.name, specs.first(named + 1), call.args_json, call.bytes_payload);
  check(!up_to && up_to.error() == refusal, "the argument named is the first that does not read");
}

// ---- one page's session ---------------------------------------------------------------------

struct Envelope {
  bool ok = false;
  std::string value;  // the value's or the error's JSON text
};

Envelope read_envelope(std::string_view text) {
  auto members = json::object_members(text);
  check(members && members->size() == 2, "the reply is an object of two members");
  const auto& [ok_key, ok_text] = (*members)[0];
  const auto& [value_key, value_text] = (*members)[1];
  check(ok_key == "ok" && (ok_text == "true" || ok_text == "false"), "the reply says ok first");
  Envelope e{ok_text == "true", value_text};
  check(value_key == (e.ok ? "value" : "error"), "the reply holds the value or the error");
  check(is_json_value(value_text), "the reply's value is one JSON value");
  return e;
}

class Session {
 public:
  Session(std::string_view window, std::string_view page_uri)
      : window_(window),
        page_uri_(page_uri),
        bridge_(
            app_config(), host_, opener_, [this](Invocation&& call) { return command(std::move(call)); }, "2.50.6",
            std::string(kOrigin)) {}

  void message(std::string_view text) {
    std::vector<std::string> replies;
    const std::size_t emitted = host_.emitted.size(), opened = opener_.opened.size(), reached = reached_;
    try {
      bridge_.handle({window_, kPage, page_uri_}, text, [&](std::string e) { replies.push_back(std::move(e)); });
    } catch (...) {
      check(false, "the bridge never throws");
    }
    check(replies.size() == 1, "each message is answered once, at once");
    const Envelope reply = read_envelope(replies.front());
    const auto reached_nothing = [&] {
      return host_.emitted.size() == emitted && opener_.opened.size() == opened && reached_ == reached;
    };

    const std::optional<shell::Call> call = shell::parse_call(text);
    if (!call) {
      check(replies.front() == R"({"ok":false,"error":"shell: malformed call"})", "no call: malformed");
      check(reached_nothing(), "no call reaches nothing");
      return;
    }
    json::Writer w;
    w.begin_object().key("cmd").string(call->command).key("args").raw(call->args_json);
    const std::string again_text = w.key("bytes").boolean(call->bytes).end_object().take();
    const auto again = shell::parse_call(again_text);
    check(again && again->command == call->command && again->args_json == call->args_json &&
              again->bytes == call->bytes,
          "a call written again reads back the same");

    const std::string& name = call->command;
    if (!own_origin()) {
      expect_refusal(reply, "shell: " + name + " refused: the page is not of the application's origin");
      check(reached_nothing(), "a page of another origin reaches nothing");
    } else if (name.starts_with(shell::kOperationPrefix)) {
      operation(*call, reply, emitted, opened);
      check(reached_ == reached, "an operation reaches no command");
    } else {
      check(host_.emitted.size() == emitted && opener_.opened.size() == opened, "a command reaches no operation");
      if (!find_command(name)) {
        expect_refusal(reply, "Command " + name + " not found");
      } else {
        check(reply.ok == answered_ok_ && reply.value == answered_, "a command's answer reaches the page");
      }
    }
  }

  // Queues one event of every name listened to, and one that none listens to: the page's
  // delivery reaches the handlers of each, in the order they were added.
  void deliver() {
    std::vector<std::string> events;
    for (const auto& l : listeners_)
      if (std::find(events.begin(), events.end(), l.event) == events.end()) events.push_back(l.event);
    events.emplace_back("nobody-listens");
    std::string expected;
    for (const std::string& event : events) {
      bridge_.queue_event(kPage, event, "0");
      std::string handlers;
      for (const auto& l : listeners_) {
        if (l.event != event) continue;
        if (!handlers.empty()) handlers += ',';
        handlers += std::to_string(l.handler);
      }
      if (handlers.empty()) continue;
      if (!expected.empty()) expected += ',';
      expected += "[[" + handlers + "],0]";
    }
    const auto deliveries = bridge_.take_deliveries();
    if (expected.empty()) {
      check(deliveries.empty(), "nothing is delivered without a listener");
    } else {
      check(deliveries.size() == 1 && deliveries.front().page == kPage &&
                deliveries.front().script == "window.__ZORVANEL_BRIDGE__.deliver([" + expected + "]);",
            "the events reach the handlers listening, in the order added");
    }
    bridge_.forget_page(kPage);
    for (const std::string& event : events) bridge_.queue_event(kPage, event, "0");
    check(bridge_.take_deliveries().empty(), "a page gone hears nothing");
  }

 private:
  bool own_origin() const { return page_uri_.starts_with(std::string(kOrigin) + "/"); }
  bool granted_window() const { return window_ == "main" || window_ == "chat"; }

  static void expect_refusal(const Envelope& reply, const std::string& text) {
    check(!reply.ok && reply.value == json::quote(text), "a refusal answers its text");
  }

  bool command(Invocation&& call) {
    ++reached_;
    const CommandSpec* spec = find_command(call.command);
    if (spec == nullptr) return false;
    std::optional<Result<CommandArgs>> args;
    try {
      args.emplace(read_command_args(spec->name, spec->args, call.args_json, call.bytes_payload));
    } catch (...) {
      check(false, "reading a command's arguments never throws");
    }
    check_command_args(*spec, call, *args);
    answered_ok_ = args->ok();
    answered_ = answered_ok_ ? "null" : json::quote(args->error());
    call.respond(answered_ok_, answered_);
    return true;
  }

  void operation(const shell::Call& call, const Envelope& reply, std::size_t emitted, std::size_t opened) {
    const std::string& name = call.command;
    check(host_.emitted.size() <= emitted + 1 && opener_.opened.size() <= opened + 1,
          "an operation emits or opens at most once");
    const Emitted* sent = host_.emitted.size() == emitted + 1 ? &host_.emitted.back() : nullptr;
    const bool launched = opener_.opened.size() == opened + 1;
    // A refusal answers its text and leaves everything as it was.
    const auto refused = [&](const std::string& text) {
      expect_refusal(reply, text);
      check(!sent && !launched, "a refused operation emits and opens nothing");
    };
    const shell::ShellOperation* op = shell::find_operation(name);
    if (!op || !op->granted || !granted_window()) {
      return refused(name + " not allowed: not granted to the window \"" + window_ + "\"");
    }
    if (!shell::Bridge::carries_out(name)) return refused(name + ": not supported by this shell");

    const Members args = members_of(call.args_json);
    const auto event = text_member(args, "event");
    const bool valid_event = event && shell::valid_event_name(*event);
    if (name == "shell:event_listen") {
      const auto handler = integer_member(args, "handler");
      if (!valid_event) return refused(name + ": invalid event name");
      if (!handler) return refused(name + ": invalid handler");
      long long id = 0;
      const auto [end, ec] = std::from_chars(reply.value.data(), reply.value.data() + reply.value.size(), id);
      check(reply.ok && ec == std::errc() && end == reply.value.data() + reply.value.size(),
            "a listener with a valid name and handler is added, and its number answered");
      check(listeners_.empty() || id > listeners_.back().id, "listeners get rising numbers");
      listeners_.push_back({*event, id, *handler});
    } else if (name == "shell:event_unlisten") {
      const auto id = integer_member(args, "id");
      if (!event || !id) return refused(name + ": invalid arguments");
      check(reply.ok, "a listener named is removed");
      std::erase_if(listeners_, [&](const shell::Bridge::Listener& l) { return l.event == *event && l.id == *id; });
    } else if (name == "shell:event_emit" || name == "shell:event_emit_to") {
      std::optional<std::string> target;
      if (name == "shell:event_emit_to") {
        target = text_member(args, "target");
        if (!target) {
          if (auto object = member(args, "target")) target = text_member(members_of(*object), "label");
        }
      }
      if (!valid_event) return refused(name + ": invalid event name");
      if (name == "shell:event_emit_to" && !target) return refused(name + ": invalid target");
      const std::string payload = member(args, "payload").value_or("null");
      check(reply.ok && sent && sent->window == target && sent->event == *event && sent->payload == payload,
            "an event goes out as its arguments name it");
      check_payload(sent->payload);
    } else if (name == "shell:opener_open") {
      const auto path = text_member(args, "path");
      if (!path) return refused(name + ": invalid path");
      check(launched == reply.ok && (!launched || opener_.opened.back() == *path),
            "a page opens what its arguments name, when answered so");
      check(!launched || shell::within_open_scope(*path), "a page opens only within its scope");
    } else {
      check(reply.ok, "the application's facts are answered");
    }
    check(sent == nullptr || name.starts_with("shell:event_emit"), "only emitting emits");
    check(!launched || name == "shell:opener_open", "only opening opens");
  }

  static void check_payload(const std::string& payload) {
    check(is_json_value(payload), "an emitted payload is one JSON value");
    const auto written = shell::page_json(payload);
    if (!written) return;
    check(std::all_of(written->begin(), written->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
          "page_json writes ASCII");
    check(shell::page_json(*written) == written, "page_json's text is written again unchanged");
  }

  std::string window_;
  std::string page_uri_;
  Host host_;
  Opener opener_;
  std::size_t reached_ = 0;   // calls that reached the commands
  bool answered_ok_ = false;  // the last command's answer
  std::string answered_;
  std::vector<shell::Bridge::Listener> listeners_;  // as the arguments named them
  shell::Bridge bridge_;
};

constexpr std::string_view kWindows[] = {"main", "chat", "settings", ""};
constexpr std::string_view kPages[] = {"zorvanel://localhost/index.html", "zorvanel://localhost/chat.html",
                                       "zorvanel://localhost.example/index.html", "https://localhost/index.html"};

void run_session(std::string_view input) {
  // Mostly the application's own pages: a page of another origin gets refusals only.
  const auto pick = static_cast<std::uint8_t>(input.front());
  const std::string_view page = kPages[(pick >> 2) % 8 < 6 ? (pick >> 2) % 2 : 2 + (pick >> 2) % 2];
  Session session(kWindows[pick % 4], page);
  std::string_view rest = input.substr(1);
  for (;;) {
    const auto end = rest.find('\0');
    session.message(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  session.deliver();
}

void* session_thread(void* input) {
  run_session(*static_cast<const std::string_view*>(input));
  return nullptr;
}

constexpr std::size_t kStackBytes = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input = fuzz::text_of(data, size);
  pthread_attr_t attr;
  pthread_t thread;
  check(pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStackBytes) == 0, "a stack is set");
  check(pthread_create(&thread, &attr, session_thread, &input) == 0, "the session's thread starts");
  check(pthread_join(thread, nullptr) == 0, "the session's thread ends");
  pthread_attr_destroy(&attr);
  return 0;
}
