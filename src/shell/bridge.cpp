#include "shell/detail/bridge.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "core/log.hpp"
#include "base/http_url.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"
#include "shell/detail/operations.hpp"
#include "shell/detail/operation_catalogue.hpp"

namespace zorvanel::shell {
namespace {

const log::Logger kLog{"shell"};

// Whether `text` is exactly one well-formed JSON value (strict reader: bounded nesting).
bool is_json_value(std::string_view text) {
  json::Reader r(text);
  return r.skip_value() && r.finish();
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_u_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Appends `text`, one well-formed JSON value (is_json_value), without the white space
// between its tokens and with every non-ASCII character of its strings as a \u escape (a
// surrogate pair beyond U+FFFF): the same value in ASCII only. The escapes it has are kept
// as they are; runs of plain characters are copied whole.
void append_ascii_json(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '"') {
      if (!is_json_space(c)) out += c;
      ++i;
      continue;
    }
    out += '"';
    ++i;
    for (;;) {
      std::size_t run = i;
      while (run < text.size() && text[run] != '"' && text[run] != '\\' && static_cast<unsigned char>(text[run]) < 0x80)
        ++run;
      out.append(text.substr(i, run - i));
      i = run;
      if (i >= text.size()) return;  // cannot happen for a checked value
      if (text[i] == '"') {
        out += '"';
        ++i;
        break;
      }
      if (text[i] == '\\') {
        out.append(text.substr(i, 2));
        i += 2;
        continue;
      }
      char32_t code_point = 0;
      std::size_t length = 1;
      if (!decode_utf8_at(text, i, code_point, length)) code_point = 0xFFFD;  // cannot happen either
      if (code_point >= 0x10000) {
        append_u_escape(out, 0xD800 + ((code_point - 0x10000) >> 10));
        append_u_escape(out, 0xDC00 + ((code_point - 0x10000) & 0x3FF));
      } else {
        append_u_escape(out, code_point);
      }
      i += length;
    }
  }
}

std::string origin_of(std::string_view uri) {
  auto origin = http::url_origin(uri);
  return origin ? *origin : std::string();
}

// The arguments of a shell operation: members looked up by key in the argument text. A
// repeated key gives its last value, as a parsed object would hold it; arguments that are
// not an object have no members.
class Args {
 public:
  explicit Args(std::string_view text) : text_(text) {}

  std::optional<std::string> raw(std::string_view key) const {
    json::Reader r(text_);
    if (!r.begin_object()) return std::nullopt;
    std::optional<std::string> found;
    std::string name, value;
    for (;;) {
      bool has = false;
      if (!r.next_key(has, name)) return std::nullopt;
      if (!has) break;
      if (!r.read_raw(value)) return std::nullopt;
      if (name == key) found = value;
    }
    return found;
  }
  std::optional<std::string> text(std::string_view key) const {
    auto value = raw(key);
    if (!value) return std::nullopt;
    json::Reader r(*value);
    std::string out;
    if (r.peek() != json::Reader::Kind::String || !r.read_string(out)) return std::nullopt;
    return out;
  }
  std::optional<long long> integer(std::string_view key) const {
    auto value = raw(key);
    if (!value) return std::nullopt;
    json::Reader r(*value);
    std::int64_t out = 0;
    if (r.peek() != json::Reader::Kind::Number || !r.read_i64(out)) return std::nullopt;
    return out;
  }

 private:
  std::string_view text_;
};

struct Answer {
  bool ok;
  std::string json;
};
Answer ok(std::string json) { return {true, std::move(json)}; }
Answer refused(std::string_view text) { return {false, json::quote(text)}; }

// What a shell operation works with: the bridge's parts, the calling window's listeners
// and the call's arguments.
struct Operation {
  std::string_view name;
  const AppConfig& config;
  ShellHandle& host;
  UrlOpener& opener;
  std::string_view shell_version;
  std::vector<Bridge::Listener>& listeners;
  long long& next_listener;
  Args args;
};

// ---- the operations this shell carries out ------------------------------------------------

Answer app_version(Operation& op) { return ok(json::quote(op.config.version.text())); }
Answer app_name(Operation& op) { return ok(json::quote(op.config.product_name)); }
Answer app_identifier(Operation& op) { return ok(json::quote(op.config.identifier)); }
Answer app_shell_version(Operation& op) { return ok(json::quote(op.shell_version)); }
Answer app_package_type(Operation&) { return ok("null"); }
Answer app_supports_multiple_windows(Operation&) { return ok("true"); }

std::optional<std::string> event_name(const Operation& op) {
  auto event = op.args.text("event");
  if (!event || !valid_event_name(*event)) return std::nullopt;
  return event;
}

Answer event_listen(Operation& op) {
  auto event = event_name(op);
  if (!event) return refused(std::string(op.name) + ": invalid event name");
  auto handler = op.args.integer("handler");
  if (!handler) return refused(std::string(op.name) + ": invalid handler");
  long long id = op.next_listener++;
  op.listeners.push_back({*event, id, *handler});
  return ok(std::to_string(id));
}

Answer event_unlisten(Operation& op) {
  auto event = op.args.text("event");
  auto id = op.args.integer("id");
  if (!event || !id) return refused(std::string(op.name) + ": invalid arguments");
  std::erase_if(op.listeners, [&](const Bridge::Listener& l) { return l.event == *event && l.id == *id; });
  return ok("null");
}

std::string payload_of(const Operation& op) { return op.args.raw("payload").value_or("null"); }

Answer event_emit(Operation& op) {
  auto event = event_name(op);
  if (!event) return refused(std::string(op.name) + ": invalid event name");
  op.host.emit_all(*event, payload_of(op));
  return ok("null");
}

Answer event_emit_to(Operation& op) {
  auto event = event_name(op);
  if (!event) return refused(std::string(op.name) + ": invalid event name");
  // The target: a window label, or {"label": label}.
  std::optional<std::string> target = op.args.text("target");
  if (!target) {
    if (auto object = op.args.raw("target")) target = Args(*object).text("label");
  }
  if (!target) return refused(std::string(op.name) + ": invalid target");
  op.host.emit_to(*target, *event, payload_of(op));
  return ok("null");
}

Answer opener_open(Operation& op) {
  auto target = op.args.text("path");
  if (!target) return refused(std::string(op.name) + ": invalid path");
  Status opened = op.opener.open_from_page(*target);
  if (!opened) return refused(opened.error());
  return ok("null");
}

using Handler = Answer (*)(Operation&);

// Every shell operation this shell carries out. Whether a page may call one is the
// grant's question (checked before); an operation of the catalogue that is not here
// answers "not supported by this shell".
constexpr std::array<std::pair<std::string_view, Handler>, 11> kRoutes{{
    {"shell:app_version", app_version},
    {"shell:app_name", app_name},
    {"shell:app_shell_version", app_shell_version},
    {"shell:app_identifier", app_identifier},
    {"shell:app_package_type", app_package_type},
    {"shell:app_supports_multiple_windows", app_supports_multiple_windows},
    {"shell:event_listen", event_listen},
    {"shell:event_unlisten", event_unlisten},
    {"shell:event_emit", event_emit},
    {"shell:event_emit_to", event_emit_to},
    {"shell:opener_open", opener_open},
}};

Handler route_of(std::string_view name) {
  auto it = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const auto& r) { return r.first == name; });
  return it == kRoutes.end() ? nullptr : it->second;
}

}  // namespace

// ---- reading calls and writing replies --------------------------------------------------------

std::optional<Call> parse_call(std::string_view message) {
  json::Reader r(message);
  if (!r.begin_object()) return std::nullopt;
  Call call;
  bool has_cmd = false, has_args = false, has_bytes = false;
  std::string key;
  for (;;) {
    bool has = false;
    if (!r.next_key(has, key)) return std::nullopt;
    if (!has) break;
    if (key == "cmd") {
      if (std::exchange(has_cmd, true) || r.peek() != json::Reader::Kind::String || !r.read_string(call.command))
        return std::nullopt;
    } else if (key == "args") {
      if (std::exchange(has_args, true) || !r.read_raw(call.args_json)) return std::nullopt;
    } else if (key == "bytes") {
      if (std::exchange(has_bytes, true) || r.peek() != json::Reader::Kind::Bool || !r.read_bool(call.bytes))
        return std::nullopt;
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  if (!r.finish() || !has_cmd) return std::nullopt;
  return call;
}

std::optional<std::string> page_json(std::string_view text) {
  // The strict reader first: one well-formed value, its strings well-formed UTF-8, its
  // nesting bounded. What is left is lexical: the value is written again token by token.
  if (!is_json_value(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 16);
  append_ascii_json(out, text);
  return out;
}

std::string reply_envelope(std::string_view command, bool ok, std::string_view value_json) {
  json::Writer w;
  w.begin_object().key("ok");
  if (is_json_value(value_json)) {
    w.boolean(ok).key(ok ? "value" : "error").raw(value_json);
  } else {
    w.boolean(false).key("error").string("command " + std::string(command) + " answered malformed JSON");
  }
  return w.end_object().take();
}

CallReply::CallReply(std::string command, Send send) : command_(std::move(command)), send_(std::move(send)) {}

CallReply::~CallReply() {
  // Dropped by its command without an answer: the page still hears of it.
  if (!answered_.exchange(true))
    send_(reply_envelope(command_, false, json::quote("command " + command_ + " ended without an answer")));
}

void CallReply::answer(bool ok, std::string_view value_json) {
  if (answered_.exchange(true)) return;
  send_(reply_envelope(command_, ok, value_json));
}

void CallReply::refuse(std::string_view text) { answer(false, json::quote(text)); }

// ---- the bridge ---------------------------------------------------------------------------------

Bridge::Bridge(const AppConfig& config, ShellHandle& host, UrlOpener& opener, CommandHandler commands,
               std::string shell_version, std::string origin)
    : config_(config),
      host_(host),
      opener_(opener),
      commands_(std::move(commands)),
      shell_version_(std::move(shell_version)),
      origin_(std::move(origin)) {}

bool Bridge::carries_out(std::string_view name) { return route_of(name) != nullptr; }

void Bridge::handle(const Caller& caller, std::string_view message, CallReply::Send send) {
  auto call = parse_call(message);
  if (!call) {
    CallReply(std::string(), std::move(send)).refuse(kMalformedCall);
    return;
  }
  auto reply = std::make_shared<CallReply>(call->command, std::move(send));
  // Commands and shell operations answer only the application's own pages.
  std::string origin = origin_of(caller.page_uri);
  if (origin != origin_) {
    kLog.warn("call from outside the application refused", {{"command", call->command}, {"origin", origin}});
    return reply->refuse("shell: " + call->command + " refused: the page is not of the application's origin");
  }
  if (call->command.starts_with(kOperationPrefix)) return run_operation(caller, *call, *reply);

  Invocation invocation;
  invocation.command = call->command;
  invocation.args_json = std::move(call->args_json);
  invocation.bytes_payload = call->bytes;
  invocation.window_label = std::string(caller.window);
  invocation.respond = [reply](bool ok, std::string json_text) { reply->answer(ok, json_text); };
  bool handled = false;
  try {
    handled = commands_ && commands_(std::move(invocation));
  } catch (const std::exception& e) {
    // Nothing may leave the bridge: the host calls it from the window system's loop.
    kLog.error("the command handler failed", {{"command", call->command}, {"error", e.what()}});
    return reply->refuse("shell: " + call->command + " failed: " + e.what());
  } catch (...) {
    kLog.error("the command handler failed", {{"command", call->command}});
    return reply->refuse("shell: " + call->command + " failed");
  }
  if (!handled) reply->refuse("Command " + call->command + " not found");
}

void Bridge::run_operation(const Caller& caller, const Call& call, CallReply& reply) {
  const std::string& name = call.command;
  const ShellOperation* op = find_operation(name);
  if (!op || !config_.access.allows(name, caller.window, OriginKind::Local)) {
    kLog.info("shell operation refused", {{"operation", name}, {"window", std::string(caller.window)}});
    return reply.refuse(name + " not allowed: not granted to the window \"" + std::string(caller.window) + "\"");
  }
  Handler handler = route_of(name);
  if (!handler) return reply.refuse(name + ": not supported by this shell");

  auto& listeners = listeners_[caller.page];
  Operation operation{name, config_, host_, opener_, shell_version_, listeners, next_listener_, Args(call.args_json)};
  Answer answer = handler(operation);
  reply.answer(answer.ok, answer.json);
}

void Bridge::forget_page(PageId page) {
  listeners_.erase(page);
  std::erase_if(gathered_, [&](const Delivery& d) { return d.page == page; });
}

// A page's events go as one call whose one argument is a JSON array of [handler numbers,
// payload] pairs: a burst is one statement for the page, not one per event.
constexpr std::string_view kDeliverOpen = "window.__ZORVANEL_BRIDGE__.deliver([";
constexpr std::string_view kDeliverClose = "]);";

void Bridge::queue_event(PageId page, std::string_view event, std::string_view payload) {
  auto it = listeners_.find(page);
  if (it == listeners_.end()) return;
  // [[handler numbers],payload], written straight into the page's script.
  std::string handlers;
  for (const auto& l : it->second) {
    if (l.event != event) continue;
    if (!handlers.empty()) handlers += ',';
    handlers += std::to_string(l.handler);
  }
  if (handlers.empty()) return;

  auto open = std::find_if(gathered_.begin(), gathered_.end(), [&](const Delivery& d) { return d.page == page; });
  if (open == gathered_.end()) {
    gathered_.push_back({page, std::string(kDeliverOpen)});
    open = std::prev(gathered_.end());
  } else {
    open->script += ',';
  }
  std::string& script = open->script;
  script += "[[";
  script += handlers;
  script += "],";
  script += payload;
  script += ']';
}

std::vector<Bridge::Delivery> Bridge::take_deliveries() {
  for (auto& d : gathered_) d.script += kDeliverClose;
  return std::exchange(gathered_, {});
}

}  // namespace zorvanel::shell
