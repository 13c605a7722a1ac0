// The page bridge without a window: calls as the page's side sends them, replies as the
// page reads them, the origin check, the shell's own operations and the events gathered
// for the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"
#include "shell/detail/bridge.hpp"
#include "support/recording_shell.hpp"
#include "support/recording_url_opener.hpp"
#include "shell/app_config.hpp"
#include "ui_config/embedded_pages.hpp"

namespace zorvanel::shell {
namespace {

using Deliveries = std::vector<Bridge::Delivery>;

// The main document's address, inside the application's origin; calls come from this page unless a
// test passes another.
const std::string kIndex = "zorvanel://localhost/index.html";

// Nested JSON arrays, "[[]]" for depth 2, used to probe the nesting limit of calls and payloads.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The single reply that every call of the wrong shape gets.
std::string malformed() { return R"({"ok":false,"error":"shell: malformed call"})"; }

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : ctx_(build_app_config(ui_config::embedded_pages()).value()),
        bridge_(
            ctx_, host_, opener_, [this](Invocation&& call) { return take(std::move(call)); }, "2.50.6",
            "zorvanel://localhost") {}

  // The envelope the call got, when it got one at once. Later answers (and the answer of a
  // call its command dropped) are kept in answered_.
  std::optional<std::string> call(std::string_view message, std::string_view window = "main",
                                  std::string_view uri = kIndex, PageId page = 1) {
    // Counts the replies before the call, so a reply given at once can be told from one that comes
    // later or never.
    const std::size_t before = answered().size();
    // Replies can be settled from another thread, as the thread test does, so they are appended
    // under the lock.
    bridge_.handle({window, page, uri}, message, [this](std::string e) {
      std::lock_guard lock(mu_);
      answered_.push_back(std::move(e));
    });
    auto now = answered();
    // A call may bring at most one reply at once.
    EXPECT_LE(now.size(), before + 1) << message.substr(0, 200);
    if (now.size() == before) return std::nullopt;
    return now.back();
  }
  std::vector<std::string> answered() const {
    // Returns a copy taken under the lock, so the caller reads a stable list.
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::string answer_of(std::string_view message, std::string_view window = "main", std::string_view uri = kIndex) {
    return call(message, window, uri).value_or("(no answer)");
  }

  // Subscribes the page's callback `handler` to `event`, as the page's listen() does.
  void listen(PageId page, std::string_view event, int handler) {
    // The event name is pasted in as it is, so it must need no JSON escaping.
    std::string args = R"({"event":")" + std::string(event) + R"(","handler":)" + std::to_string(handler) + "}";
    // Only checks that the reply is a success; the listener id it carries is not needed here.
    ASSERT_TRUE(call(R"({"cmd":"shell:event_listen","args":)" + args + "}", "main", kIndex, page)
                    .value_or("")
                    .starts_with(R"({"ok":true,)"));
  }
  // The one delivery of a page whose script hands over `events`.
  static std::vector<Bridge::Delivery> script(PageId page, std::string_view events) {
    // The script the bridge hands a page: the page's gathered events as one JSON array passed to
    // the page-side deliver function.
    return {{page, "window.__ZORVANEL_BRIDGE__.deliver([" + std::string(events) + "]);"}};
  }

  // The command handler given to the bridge. "throwing" throws, an empty name or one starting with
  // "unknown" is refused with false, and any other call is kept unanswered in taken_ for the test
  // to settle.
  bool take(Invocation&& call) {
    if (call.command == "throwing") throw std::runtime_error("handler fault");
    if (call.command.empty() || call.command.starts_with("unknown")) return false;
    taken_.push_back(std::move(call));
    return true;
  }

  // Guards answered_, which replies may append to from other threads.
  mutable std::mutex mu_;
  std::vector<std::string> answered_;
  AppConfig ctx_;
  test::RecordingShell host_{{"main", "chat"}};
  test::RecordingUrlOpener opener_;
  std::vector<Invocation> taken_;
  // Declared last, so ctx_, host_, opener_ and the reply state are initialized before the bridge
  // that uses them.
  Bridge bridge_;
};

TEST_F(BridgeTest, CallsOfTheWrongShapeAnswerMalformedAndReachNoCommand) {
  const std::string deep = nested(100000);
  // 8 << 20 is 8388608 bytes. Here it appears unterminated, and as text where a bool belongs; an 8
  // MiB string in the right place is accepted in the next test.
  const std::string huge(8 << 20, 'x');
  // Each row breaks the call's shape in one way. The message is not a single JSON object, cmd is
  // not a string, bytes is not a bool, a key is repeated, text follows, a byte-order mark leads,
  // UTF-8 is invalid, or nesting runs too deep. One deep value sits under a key that is otherwise
  // skipped. nested(127) inside the object makes 128 levels, one past what passes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "get_channel"},
      {"empty", ""},
      {"array", R"(["get_channel",{}])"},
      {"string", R"("get_channel")"},
      {"null", "null"},
      {"no cmd", R"({"args":{}})"},
      {"cmd a number", R"({"cmd":5,"args":{}})"},
      {"cmd null", R"({"cmd":null})"},
      {"cmd an array", R"({"cmd":["get_channel"]})"},
      {"bytes a text", R"({"cmd":"get_channel","args":{},"bytes":"yes"})"},
      {"bytes a number", R"({"cmd":"get_channel","args":{},"bytes":1})"},
      {"bytes null", R"({"cmd":"get_channel","args":{},"bytes":null})"},
      {"cmd twice", R"({"cmd":"get_channel","cmd":"logout"})"},
      {"args twice", R"({"cmd":"get_channel","args":{},"args":{}})"},
      {"trailing text", R"({"cmd":"get_channel"} {})"},
      {"trailing comma", R"({"cmd":"get_channel",})"},
      {"unterminated", R"({"cmd":"get_channel","args":{})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"cmd\":\"get_channel\"}"},
      {"cmd not UTF-8", "{\"cmd\":\"get_\xFF\"}"},
      {"args nested 100000 deep", R"({"cmd":"get_channel","args":)" + deep + "}"},
      {"an ignored key nested 100000 deep", R"({"cmd":"get_channel","x":)" + deep + "}"},
      {"the call nested 100000 deep", deep},
      {"args nested beyond the limit", R"({"cmd":"get_channel","args":)" + nested(127) + "}"},
      {"a huge unterminated string", R"({"cmd":"get_channel","args":")" + huge},
      {"a huge string for bytes", R"({"cmd":"get_channel","bytes":")" + huge + "\"}"},
  };
  for (const auto& [what, message] : cases) {
    EXPECT_EQ(answer_of(message), malformed()) << what;
  }
  // No command saw any of these calls, and the host got no event.
  EXPECT_TRUE(taken_.empty());
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(BridgeTest, WellShapedCallsReachTheCommandsWithTheirArgumentsAsSent) {
  const std::string huge(8 << 20, 'y');
  // The args reach the command as the exact JSON text sent. Missing args become "{}", and null
  // stays "null". Key order and unknown keys do not matter, and the types inside args are left for
  // dispatch to judge.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"cmd":"set_channel","args":{"channel":"beta"},"bytes":false})", R"({"channel":"beta"})"},
      {R"({"cmd":"get_channel"})", "{}"},                                                  // args left out
      {R"({"bytes":false,"cmd":"get_channel","extra":[1,{"a":2}],"args":null})", "null"},  // any order, extras skipped
      {R"({"cmd":"set_channel","args":{"channel":5}})", R"({"channel":5})"},               // dispatch judges the types
      {R"({"cmd":"set_channel","args":"beta"})", R"("beta")"},
      {R"({"cmd":"set_launch_options","args":)" + nested(120) + "}", nested(120)},
      {R"({"cmd":"chat_send","args":{"text":")" + huge + R"("}})", R"({"text":")" + huge + R"("})"},
  };
  for (const auto& [message, args] : cases) {
    taken_.clear();
    // take() accepts without replying, so no reply comes at once.
    EXPECT_EQ(call(message), std::nullopt) << message.substr(0, 100);  // answered by the command later
    ASSERT_EQ(taken_.size(), 1u) << message.substr(0, 100);
    EXPECT_EQ(taken_[0].args_json, args);
    EXPECT_FALSE(taken_[0].bytes_payload);
    EXPECT_EQ(taken_[0].window_label, "main");
  }

  taken_.clear();
  // With bytes true the args still arrive as their JSON text, and the call records the window it
  // came from.
  call(R"({"cmd":"upload_skin","args":[137,80,78,71],"bytes":true})", "chat");
  ASSERT_EQ(taken_.size(), 1u);
  EXPECT_EQ(taken_[0].command, "upload_skin");
  EXPECT_EQ(taken_[0].args_json, "[137,80,78,71]");
  EXPECT_TRUE(taken_[0].bytes_payload);
  EXPECT_EQ(taken_[0].window_label, "chat");
}

TEST_F(BridgeTest, UnknownAndFailingCommands) {
  // A command the handler refuses gets a "not found" reply carrying the name as sent, even when it
  // is empty.
  EXPECT_EQ(answer_of(R"({"cmd":"unknown_cmd"})"), R"({"ok":false,"error":"Command unknown_cmd not found"})");
  EXPECT_EQ(answer_of(R"({"cmd":""})"), R"({"ok":false,"error":"Command  not found"})");
  // A name that cannot be a command is still a call of the right shape.
  const std::string long_name = "unknown" + std::string(1 << 20, 'n');
  // A name of 1 << 20 extra characters comes back whole in the error text.
  EXPECT_EQ(answer_of(R"({"cmd":")" + long_name + "\"}"),
            R"({"ok":false,"error":"Command )" + long_name + R"( not found"})");
  // A handler that throws: the exception stays in the bridge.
  EXPECT_EQ(answer_of(R"({"cmd":"throwing"})"), R"({"ok":false,"error":"shell: throwing failed: handler fault"})");
}

TEST_F(BridgeTest, CallsFromOutsideTheApplicationsOriginAreRefused) {
  const char* outside[] = {
      "https://example.org/index.html",
      "http://localhost/index.html",
      "file:///usr/share/index.html",
      "about:blank",
      "",
      "zorvanel://localhost.example.org/index.html",
      "zorvanel://other/index.html",
      "zorvanel://localhost:8080/index.html",
      "data:text/html,<p>x</p>",
  };
  for (const char* uri : outside) {
    EXPECT_EQ(answer_of(R"({"cmd":"get_channel"})", "main", uri),
              R"({"ok":false,"error":"shell: get_channel refused: the page is not of the application's origin"})")
        << uri;
    EXPECT_EQ(answer_of(R"({"cmd":"shell:opener_open","args":{"path":"https://example.org/"}})", "main", uri),
              R"({"ok":false,"error":"shell: shell:opener_open refused: the page is not of the application's origin"})")
        << uri;
  }
  EXPECT_TRUE(taken_.empty());
  EXPECT_TRUE(opener_.opened().empty());

  // A query and a fragment do not matter; only the scheme and authority are checked.
  for (const char* uri :
       {"zorvanel://localhost/index.html", "zorvanel://localhost/chat.html?x#y", "zorvanel://localhost/"}) {
    taken_.clear();
    call(R"({"cmd":"get_channel"})", "main", uri);
    EXPECT_EQ(taken_.size(), 1u) << uri;
  }
}

TEST_F(BridgeTest, RepliesAreSettledOnceFromAnyThread) {
  // Five commands, c0 to c4, are taken unanswered and then settled from another thread.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call(R"({"cmd":"c)" + std::to_string(i) + "\"}"), std::nullopt);
  ASSERT_EQ(taken_.size(), 5u);
  const std::string deep = nested(100000);
  std::thread([&] {
    // Only the first respond counts; the second reply to c0 leaves no trace in answered_.
    taken_[0].respond(true, R"({"channel":"beta","n":[1,2.5,"é"]})");
    taken_[0].respond(false, R"("late")");  // ignored
    taken_[1].respond(false, R"("сбой")");
    // A success value that is not valid JSON, or is nested 100000 deep, becomes an error reply
    // naming the command.
    taken_[2].respond(true, "{not json");
    taken_[3].respond(true, deep);
    taken_[4].respond = nullptr;  // dropped unanswered
  }).join();
  // answered() is read after the calls are destroyed, and by then the reply for c4, whose respond
  // was dropped, is in the list.
  taken_.clear();
  // Replies come in the order they were settled, and non-ASCII text in them stays as sent.
  EXPECT_EQ(answered(), (std::vector<std::string>{
                            R"({"ok":true,"value":{"channel":"beta","n":[1,2.5,"é"]}})",
                            R"({"ok":false,"error":"сбой"})",
                            R"({"ok":false,"error":"command c2 answered malformed JSON"})",
                            R"({"ok":false,"error":"command c3 answered malformed JSON"})",
                            R"({"ok":false,"error":"command c4 ended without an answer"})",
                        }));
}

TEST_F(BridgeTest, ShellOperationsByTheGrant) {
  // Shell operations are answered at once from the config and the bridge's constructor arguments,
  // with no command involved.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:app_version"})"), R"({"ok":true,"value":"0.2.69"})");
  EXPECT_EQ(answer_of(R"({"cmd":"shell:app_name"})", "chat"), R"({"ok":true,"value":"Zorvanel Launcher"})");
  // An argument the operation does not use is ignored.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:app_shell_version","args":5})"), R"({"ok":true,"value":"2.50.6"})");
  // Having no package type answers null.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:app_package_type"})"), R"({"ok":true,"value":null})");
  // Operations outside the grant are refused, including names that exist nowhere, and the reply
  // names the window.
  for (const char* op : {"shell:window_close", "shell:window_set_size", "shell:opener_spawn", "shell:nothing"}) {
    EXPECT_EQ(answer_of(std::string(R"({"cmd":")") + op + R"(","args":{"width":10}})"),
              std::string(R"({"ok":false,"error":")") + op + R"( not allowed: not granted to the window \"main\""})");
  }
  // The grant names the application's windows only.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:app_version"})", "automation-1"),
            R"({"ok":false,"error":"shell:app_version not allowed: not granted to the window \"automation-1\""})");
  // shell:menu_new gets an error of its own, saying the shell does not support it, rather than the
  // grant's refusal.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:menu_new"})"),
            R"({"ok":false,"error":"shell:menu_new: not supported by this shell"})");
  // No shell operation went through the command handler.
  EXPECT_TRUE(taken_.empty());
}

TEST_F(BridgeTest, ListenersBelongToTheirPageAndGetEventsInOrder) {
  // Returns the whole reply, unlike the fixture's listen, which only checks for success.
  auto listen = [&](PageId page, const std::string& args) {
    return call(R"({"cmd":"shell:event_listen","args":)" + args + "}", "main", kIndex, page).value_or("(no answer)");
  };
  auto one = [&](PageId page, std::string_view event, std::string_view payload) {
    bridge_.queue_event(page, event, payload);
    return bridge_.take_deliveries();
  };
  // Listener ids count up from 1 across all pages: page 1 gets 1 to 3, and page 2 gets 4.
  EXPECT_EQ(listen(1, R"({"event":"mc-log","target":"Any","handler":7})"), R"({"ok":true,"value":1})");
  EXPECT_EQ(listen(1, R"({"event":"mc-log","handler":3})"), R"({"ok":true,"value":2})");
  EXPECT_EQ(listen(1, R"({"event":"mc-exited","handler":4})"), R"({"ok":true,"value":3})");
  EXPECT_EQ(listen(2, R"({"event":"mc-log","handler":9})"), R"({"ok":true,"value":4})");
  // A name that is invalid, missing or not a string is refused.
  for (const char* bad : {R"({"event":"a b","handler":1})", R"({"handler":1})", R"({"event":5,"handler":1})"})
    EXPECT_EQ(listen(1, bad), R"({"ok":false,"error":"shell:event_listen: invalid event name"})") << bad;
  // The handler must be an integer; missing, a string and 1.5 are refused.
  for (const char* bad : {R"({"event":"x"})", R"({"event":"x","handler":"7"})", R"({"event":"x","handler":1.5})"})
    EXPECT_EQ(listen(1, bad), R"({"ok":false,"error":"shell:event_listen: invalid handler"})") << bad;

  // The delivery lists the handlers of that page and name in subscription order. Page 1 has 7 then
  // 3 on mc-log, so the entry is [[7,3],"line"].
  EXPECT_EQ(one(1, "mc-log", R"("line")"), script(1, R"([[7,3],"line"])"));
  EXPECT_EQ(one(2, "mc-log", "null"), script(2, "[[9],null]"));
  // No listener for that name on the page, or a page with no listeners at all, gives no delivery.
  EXPECT_EQ(one(1, "sync-progress", "null"), Deliveries{});
  EXPECT_EQ(one(3, "mc-log", "null"), Deliveries{});

  // Unlistening id 1 removes handler 7 and leaves 3.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_unlisten","args":{"event":"mc-log","id":1}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(one(1, "mc-log", "1"), script(1, "[[3],1]"));
  // Unlisten needs both the event and the id.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_unlisten","args":{"event":"mc-log"}})"),
            R"({"ok":false,"error":"shell:event_unlisten: invalid arguments"})");

  // Forgetting a page drops its listeners, while other pages keep theirs.
  bridge_.forget_page(1);
  EXPECT_EQ(one(1, "mc-exited", "1"), Deliveries{});
  EXPECT_EQ(one(2, "mc-log", "1"), script(2, "[[9],1]"));
}

TEST_F(BridgeTest, TheEventsGatheredReachEachPageInOneScriptInTheOrderSent) {
  listen(1, "mc-log", 7);
  listen(1, "sync-progress", 8);
  listen(2, "mc-log", 9);
  // Events queued since the last take are grouped into one script per page, kept in sending order
  // within each page. Events for a page or name nobody listens to are dropped.
  bridge_.queue_event(1, "mc-log", R"("a")");
  bridge_.queue_event(2, "mc-log", R"("b")");
  bridge_.queue_event(1, "sync-progress", R"({"stage":"mods","percent":5.0,"message":"Checking"})");
  bridge_.queue_event(3, "mc-log", R"("nobody's page")");
  bridge_.queue_event(1, "task-progress", R"("nobody listens")");
  bridge_.queue_event(1, "mc-log", R"("c")");
  Deliveries page1 = script(1, R"([[7],"a"],[[8],{"stage":"mods","percent":5.0,"message":"Checking"}],[[7],"c"])");
  Deliveries page2 = script(2, R"([[9],"b"])");
  EXPECT_EQ(bridge_.take_deliveries(), (Deliveries{page1[0], page2[0]}));
  // take_deliveries empties the queue, so a second call finds nothing.
  EXPECT_EQ(bridge_.take_deliveries(), Deliveries{});
  bridge_.queue_event(2, "mc-log", R"("d")");
  EXPECT_EQ(bridge_.take_deliveries(), script(2, R"([[9],"d"])"));
}

// A burst of log lines as the launcher sends them: read back from the script, the page gets
// every line once, in order, with its text unchanged.
TEST_F(BridgeTest, ABurstKeepsItsOrderAndItsText) {
  listen(1, "mc-log", 7);
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    // Each line holds a quote, a backslash, a tab, a line separator, "</script>" and a non-ASCII
    // letter. page_json rewrites the quoted text before it is queued.
    lines.push_back("[mc] ü \"quoted\" </script> \u2028 \\ \t#" + std::to_string(i));
    bridge_.queue_event(1, "mc-log", page_json(json::quote(lines.back())).value());
  }
  auto deliveries = bridge_.take_deliveries();
  // 1000 events for one page become a single script.
  ASSERT_EQ(deliveries.size(), 1u);
  std::string_view text = deliveries[0].script;
  const std::string_view open = "window.__ZORVANEL_BRIDGE__.deliver(", close = ");";
  ASSERT_TRUE(text.starts_with(open) && text.ends_with(close)) << text.substr(0, 80);
  // Strips the call around the array, so the payload parses as plain JSON.
  text = text.substr(open.size(), text.size() - open.size() - close.size());
  auto events = nlohmann::json::parse(text);
  ASSERT_EQ(events.size(), lines.size());
  // Each line arrives once, in sending order, with the single handler 7 and its text unchanged.
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(events[i], nlohmann::json::array({nlohmann::json::array({7}), lines[i]})) << i;
}

TEST_F(BridgeTest, APageThatGoesTakesItsGatheredEventsAndItsSuccessorHearsNone) {
  listen(1, "mc-log", 7);
  listen(2, "mc-log", 7);
  bridge_.queue_event(1, "mc-log", R"("for the old page")");
  bridge_.queue_event(2, "mc-log", R"("for the other window")");
  // Events already queued for page 1 are dropped along with it, and page 3 hears only what is
  // queued after it subscribed.
  bridge_.forget_page(1);  // its window shows a new document, page 3
  listen(3, "mc-log", 7);
  bridge_.queue_event(3, "mc-log", R"("for the new page")");
  Deliveries other = script(2, R"([[7],"for the other window"])");
  Deliveries next = script(3, R"([[7],"for the new page"])");
  EXPECT_EQ(bridge_.take_deliveries(), (Deliveries{other[0], next[0]}));
}

TEST_F(BridgeTest, PagesEmitEventsThroughTheHost) {
  // event_emit without a target reaches the host with an empty window label.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_emit","args":{"event":"probe","payload":{"a":[1,"é"]}}})"),
            R"({"ok":true,"value":null})");
  // The target is either a label string or an object with a string label. A missing payload is
  // sent as null.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_emit_to","args":{"event":"probe","target":{"label":"chat"}}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_emit_to","args":{"event":"probe","target":"main","payload":2}})"),
            R"({"ok":true,"value":null})");
  // A label that is not a string is refused, and the host records nothing for it.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:event_emit_to","args":{"event":"probe","target":{"label":1}}})"),
            R"({"ok":false,"error":"shell:event_emit_to: invalid target"})");
  EXPECT_EQ(host_.events(), (std::vector<test::RecordedEvent>{
                                {"", "probe", R"({"a":[1,"é"]})"}, {"chat", "probe", "null"}, {"main", "probe", "2"}}));
}

TEST_F(BridgeTest, PagesOpenAddressesOfTheirScopeOnly) {
  // Addresses within the open scope go to the opener, and the reply is null.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:opener_open","args":{"path":"https://example.org/a"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(answer_of(R"({"cmd":"shell:opener_open","args":{"path":"mailto:support@example.org"}})"),
            R"({"ok":true,"value":null})");
  // A target outside the scope is refused with the opener's own error text.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:opener_open","args":{"path":"file:///etc/passwd"}})"),
            R"({"ok":false,"error":"opener: not allowed to open file:///etc/passwd: outside the open scope"})");
  // A path that is not a string is refused as invalid.
  EXPECT_EQ(answer_of(R"({"cmd":"shell:opener_open","args":{"path":5}})"),
            R"({"ok":false,"error":"shell:opener_open: invalid path"})");
  // The opener saw only the two allowed addresses, in order.
  EXPECT_EQ(opener_.opened(), (std::vector<std::string>{"https://example.org/a", "mailto:support@example.org"}));
}

TEST(PageJson, PayloadsAreRewrittenAsEscapedJsonOrRefused) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"( {"text":"é\u2028</script>","n":[1,2.5,null]} )", R"({"text":"\u00e9\u2028</script>","n":[1,2.5,null]})"},
      {R"("line")", R"("line")"},
      // White space between tokens goes, inside a string it stays; escapes stay as written.
      {"[ 1 ,\t\"a  b\" ,\r\n{ \"k\" : true } ]", R"([1,"a  b",{"k":true}])"},
      {R"("\"\\\/\n\t\u00E9\ud83d\ude00")", R"("\"\\\/\n\t\u00E9\ud83d\ude00")"},
      // Beyond U+FFFF a surrogate pair; a two-, three- and four-byte character side by side.
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"Синх \xE2\x82\xAC\xF0\x9F\x98\x80!\"", R"("\u0421\u0438\u043d\u0445 \u20ac\ud83d\ude00!")"},
      // Numbers as written: the page reads the same value.
      {"[-0, 1e2, 1.50, 18446744073709551615]", "[-0,1e2,1.50,18446744073709551615]"},
  };
  for (const auto& [text, expected] : table) {
    auto written = page_json(text);
    ASSERT_TRUE(written) << text;
    EXPECT_EQ(*written, expected) << text;
    // The rewrite must parse to the same value as the original.
    EXPECT_EQ(nlohmann::json::parse(*written), nlohmann::json::parse(text)) << text;
    // Every byte is printable ASCII: above 0x1F and below 0x7F.
    EXPECT_TRUE(std::all_of(written->begin(), written->end(), [](char c) { return c > 0x1F && c < 0x7F; })) << text;
  }
  // Refused: an unfinished object, bare script text, two values, empty text, invalid UTF-8, and
  // nesting of 128 levels or more.
  for (const std::string& bad : {std::string("{"), std::string("alert(1)"), std::string("1 2"), std::string(""),
                                 std::string("\"\xFF\""), nested(100000), nested(128)}) {
    EXPECT_EQ(page_json(bad), std::nullopt) << bad.substr(0, 20);
  }
  // 127 levels is the deepest nesting that passes, and it comes back unchanged.
  EXPECT_EQ(page_json(nested(127)), nested(127));
}

}  // namespace
}  // namespace zorvanel::shell
