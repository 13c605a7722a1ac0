// The page bridge without the window system: reads a page's call, checks where the page
// comes from, carries out the shell's own operations ("shell:...") through one table, hands
// every other command to the launcher's handler, and writes the replies and the scripts
// that deliver events. A host (the GTK/WebKitGTK shell, or any other web view) gives it
// each message text with the calling window and the address of the page that sent it,
// a way to settle the page's promise, and runs the scripts it answers.
//
// Use (on the host's main thread):
//   shell::Bridge bridge(config, host, opener, commands, "2.50.6", "zorvanel://localhost");
//   bridge.handle({"main", page, "zorvanel://localhost/index.html"}, text, send_envelope);
//   bridge.queue_event(page, "mc-log", *shell::page_json(payload));
//   for (const auto& delivery : bridge.take_deliveries()) run_script(delivery.page, delivery.script);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_handle.hpp"
#include "shell/app_config.hpp"
#include "shell/url_opener.hpp"
#include "shell/web_message_channel.hpp"  // reply_envelope

namespace zorvanel::shell {

// The answer to a call that is not {"cmd": text, ...} as below.
inline constexpr std::string_view kMalformedCall = "shell: malformed call";

// One page call as the page's side of the bridge sends it.
struct Call {
  std::string command;
  std::string args_json = "{}";  // the "args" value's exact text; "{}" when left out
  bool bytes = false;            // the arguments are raw bytes (a list of numbers)
};

// Reads a message text: one JSON object with "cmd" (a string), and optionally "args" (any
// JSON value) and "bytes" (a boolean); other keys are skipped. nullopt for anything else:
// not JSON, another kind of value, a field of the wrong type, a repeated field, nesting
// beyond the strict reader's limit. Reading is linear and never recurses without bound.
std::optional<Call> parse_call(std::string_view message);

// A payload that may be spliced into a page script: the same JSON value written again with
// every non-ASCII character escaped. nullopt when the text is not one well-formed JSON value
// (or nests deeper than the strict reader's limit).
std::optional<std::string> page_json(std::string_view text);

// Settles one page call exactly once, from any thread. `send` gets the envelope; the host
// carries it to the page. Dropped unanswered, it answers "command {} ended without an
// answer", so the page's promise never hangs.
class CallReply {
 public:
  using Send = std::function<void(std::string envelope)>;
  CallReply(std::string command, Send send);
  ~CallReply();
  CallReply(const CallReply&) = delete;
  CallReply& operator=(const CallReply&) = delete;

  // `value_json`: the result (ok) or the error value (not ok). Later answers are ignored.
  void answer(bool ok, std::string_view value_json);
  // Not ok, with `text` as a JSON string.
  void refuse(std::string_view text);

 private:
  std::string command_;
  Send send_;
  std::atomic<bool> answered_{false};
};

// One document shown in a window, numbered by the host (a new number for every load, never
// reused): the page's event listeners belong to it.
using PageId = std::uint64_t;

// Where a call comes from: the window's label, the document that sent it and its address
// (the one committed in the window's view when the message arrived).
struct Caller {
  std::string_view window;
  PageId page = 0;
  std::string_view page_uri;
};

class Bridge {
 public:
  // `host` receives the events the pages emit ("shell:event_emit", "shell:event_emit_to"),
  // `opener` the pages' openings ("shell:opener_open"), `commands` every call that is not
  // one of the shell's own. `shell_version` is what "shell:app_shell_version" answers; only
  // pages of `origin`, the host's origin of the embedded pages ("zorvanel://localhost"), may
  // call. All references must outlive the bridge.
  Bridge(const AppConfig& config, ShellHandle& host, UrlOpener& opener, CommandHandler commands,
         std::string shell_version, std::string origin);

  // One message from a page. Settles the call through `send`, now or later (a command
  // answers from its own task). Never throws. Main thread.
  void handle(const Caller& caller, std::string_view message, CallReply::Send send);

  // The page is gone (its window shows a new document, or is closed): its listeners go,
  // and so do the events gathered for it.
  void forget_page(PageId page);

  // Gathers one event for the page's listeners of `event`, after the events gathered
  // before it; nothing when none listens there. `payload` is a page_json text.
  void queue_event(PageId page, std::string_view event, std::string_view payload);

  // The script that delivers a page's gathered events: one call of the page's bridge with
  // every event in the order gathered, each to its listeners in the order they were added.
  struct Delivery {
    PageId page = 0;
    std::string script;
    bool operator==(const Delivery&) const = default;
  };
  // The events gathered since the last call, one delivery per page (in the order of the
  // pages' first events); the gathering starts afresh.
  std::vector<Delivery> take_deliveries();

  // Whether the bridge carries out the shell operation `name` (granted or not).
  static bool carries_out(std::string_view name);

  struct Listener {
    std::string event;
    long long id = 0;       // the subscription's number, as "shell:event_listen" answered
    long long handler = 0;  // the page's callback number
  };

 private:
  void run_operation(const Caller& caller, const Call& call, CallReply& reply);

  const AppConfig& config_;
  ShellHandle& host_;
  UrlOpener& opener_;
  CommandHandler commands_;
  std::string shell_version_;
  std::string origin_;
  std::map<PageId, std::vector<Listener>> listeners_;
  long long next_listener_ = 1;
  std::vector<Delivery> gathered_;  // scripts still open: "...deliver([[ids,payload],..."
};

}  // namespace zorvanel::shell
