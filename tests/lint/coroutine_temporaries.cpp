// The shapes of the coroutine rule that scripts/test.d/16-path-text.sh checks: g++ 12 destroys
// a closure or a braced aggregate made in a full expression that holds a co_await twice, so
// each capture or member with a destructor (a string, a path, a shared_ptr) is destroyed
// twice. The check is run against this file before src/ and must find each line marked
// "finds:" with that name, and nothing else. Only parsed, never built into a program.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/runtime.hpp"

namespace zorvanel::lint_fixture {

struct Request {
  std::string url;
  int tries = 1;
};
struct Span {
  int from = 0;
  int to = 0;
};

asio::awaitable<int> send(const Request& request);
asio::awaitable<int> send_span(Span span);
asio::awaitable<int> pick(int n);
std::string read_text(const std::filesystem::path& path);
int count(const Request& request, int n);

asio::awaitable<void> broken(Runtime& runtime, std::filesystem::path path, std::string url) {
  auto text = co_await runtime.blocking([path] { return read_text(path); });               // finds: closure_temporary
  auto taken = co_await runtime.blocking([p = std::move(path)] { return read_text(p); });  // finds: closure_temporary
  co_await [url]() -> asio::awaitable<void> { co_return; }();                              // finds: closure_temporary
  int sent = co_await send(Request{url, 3});                                               // finds: aggregate_temporary
  int converted = co_await send({url});                                                    // finds: aggregate_temporary
  int beside = count(Request{url}, co_await pick(1));                                      // finds: aggregate_temporary
  Request kept{url, co_await pick(2)};                                                     // finds: braced_variable
  auto later = [url, n = co_await pick(4)] { return url.size() + n; };                     // finds: awaiting_capture
  (void)text, (void)taken, (void)sent, (void)converted, (void)beside, (void)kept, (void)later;
}

asio::awaitable<void> kept_to_the_rule(Runtime& runtime, std::filesystem::path path, std::string url) {
  auto work = [path] { return read_text(path); };
  auto text = co_await runtime.blocking(std::move(work));
  auto size = co_await runtime.blocking([&path] { return read_text(path).size(); });
  int span = co_await send_span(Span{1, 2});
  Request request{url, 3};
  int sent = co_await send(request);
  int tries = co_await pick(static_cast<int>(std::string(url).size()));
  auto nested = co_await runtime.blocking([&url] {
    auto inner = [url] { return url.size(); };
    return std::function<std::size_t()>([url] { return url.size(); })() + inner();
  });
  Request later{url, 1};
  later.tries = co_await pick(3);
  (void)text, (void)size, (void)span, (void)sent, (void)tries, (void)nested;
}

}  // namespace zorvanel::lint_fixture
