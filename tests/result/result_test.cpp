// The propagation macros: a value goes on, an error is handed up as the function's own
// error, in a plain function (TRY) and in a coroutine (CO_TRY, CO_TRY_INTO, CO_AWAIT_TRY,
// CO_AWAIT_TRY_INTO), with move-only values and a module's error taking its display text.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "result/result.hpp"

namespace zorvanel {
namespace {

// A module's error: a text Result takes its display text.
struct DiskError {
  std::string path;
  std::string display() const { return "disk: " + path; }
};

Result<int> number(bool ok) {
  if (ok) return 7;
  return fail("no number");
}
Status check(bool ok) {
  if (ok) return {};
  return fail("check failed");
}
Result<std::unique_ptr<int>> boxed(bool ok) {
  if (ok) return std::make_unique<int>(9);
  return fail("no box");
}
Result<int, DiskError> from_disk(bool ok) {
  if (ok) return 3;
  return fail(DiskError{"/data/key"});
}

// The same answers from tasks.
asio::awaitable<Result<int>> number_later(bool ok) { co_return number(ok); }
asio::awaitable<Status> check_later(bool ok) { co_return check(ok); }
asio::awaitable<Result<std::unique_ptr<int>>> boxed_later(bool ok) { co_return boxed(ok); }
asio::awaitable<Result<int, DiskError>> from_disk_later(bool ok) { co_return from_disk(ok); }

// Runs a task to its end on this thread and gives its answer.
template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> answer;
  std::exception_ptr thrown;
  auto keep = [](asio::awaitable<T> t, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(t));
  };
  asio::co_spawn(io, keep(std::move(task), answer), [&](std::exception_ptr e) { thrown = e; });
  io.run();
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*answer);
}

struct Case {
  const char* what;
  Result<int> (*plain)(bool ok);
  asio::awaitable<Result<int>> (*task)(bool ok);
  int value;
  const char* error;
};

const Case kCases[] = {
    {"a value", [](bool ok) -> Result<int> { return TRY(number(ok)) + 1; },
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_TRY_INTO(int n, number(ok));
       co_return n + 1;
     },
     8, "no number"},
    {"a status",
     [](bool ok) -> Result<int> {
       TRY(check(ok));
       return 1;
     },
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_TRY(check(ok));
       co_return 1;
     },
     1, "check failed"},
    {"a move-only value",
     [](bool ok) -> Result<int> {
       std::unique_ptr<int> box = TRY(boxed(ok));
       return *box;
     },
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_TRY_INTO(std::unique_ptr<int> box, boxed(ok));
       co_return *box;
     },
     9, "no box"},
    {"a module's error", [](bool ok) -> Result<int> { return TRY(from_disk(ok)); },
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_TRY_INTO(int n, from_disk(ok));
       co_return n;
     },
     3, "disk: /data/key"},
    {"two in one function", [](bool ok) -> Result<int> { return TRY(number(true)) + TRY(number(ok)); },
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_TRY_INTO(int first, number(true));
       CO_TRY_INTO(int second, number(ok));
       co_return first + second;
     },
     14, "no number"},
};

// The awaiting forms, on the same answers coming from tasks.
const Case kAwaitedCases[] = {
    {"a value", nullptr,
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_AWAIT_TRY_INTO(int n, number_later(ok));
       co_return n + 1;
     },
     8, "no number"},
    {"a status", nullptr,
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_AWAIT_TRY(check_later(ok));
       co_return 1;
     },
     1, "check failed"},
    {"a move-only value", nullptr,
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_AWAIT_TRY_INTO(std::unique_ptr<int> box, boxed_later(ok));
       co_return *box;
     },
     9, "no box"},
    {"a module's error", nullptr,
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_AWAIT_TRY_INTO(int n, from_disk_later(ok));
       co_return n;
     },
     3, "disk: /data/key"},
    {"two in one function", nullptr,
     [](bool ok) -> asio::awaitable<Result<int>> {
       CO_AWAIT_TRY_INTO(int first, number_later(true));
       CO_AWAIT_TRY_INTO(int second, number_later(ok));
       co_return first + second;
     },
     14, "no number"},
};

void expect_case(const Case& c) {
  SCOPED_TRACE(c.what);
  if (c.plain) {
    Result<int> good = c.plain(true);
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(*good, c.value);
    Result<int> bad = c.plain(false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), c.error);
  }
  Result<int> good = run_task(c.task(true));
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good, c.value);
  Result<int> bad = run_task(c.task(false));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), c.error);
}

TEST(Propagation, ValueGoesOnErrorIsHandedUp) {
  for (const Case& c : kCases) expect_case(c);
}

TEST(Propagation, AwaitingFormsAwaitThenCheck) {
  for (const Case& c : kAwaitedCases) expect_case(c);
}

// Counts the objects of its type, to tell a destructor run twice from one run once.
struct Counted {
  static inline int made = 0;
  static inline int gone = 0;
  Counted() { ++made; }
  Counted(const Counted&) { ++made; }
  Counted(Counted&&) noexcept { ++made; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { ++gone; }
};

// A record and a lambda built in the call's arguments: g++ 12 destroys such temporaries a
// second time when the call is written inside the co_await.
struct Job {
  Counted token;
  bool ok = true;
};
asio::awaitable<Result<int>> run_job(Job job) { co_return number(job.ok); }
template <class F>
asio::awaitable<std::invoke_result_t<F>> call_later(F fn) {
  co_return fn();
}

TEST(Propagation, AwaitedCallsDestroyTheirTemporariesOnce) {
  Counted::made = Counted::gone = 0;
  const Result<int> done = run_task([]() -> asio::awaitable<Result<int>> {
    CO_AWAIT_TRY_INTO(int from_record, run_job(Job{Counted{}, true}));
    CO_AWAIT_TRY_INTO(int from_lambda, call_later([token = Counted{}] { return number(true); }));
    CO_AWAIT_TRY(run_job(Job{Counted{}, false}));
    co_return from_record + from_lambda;
  }());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "no number");
  EXPECT_GT(Counted::made, 0);
  EXPECT_EQ(Counted::gone, Counted::made);
}

}  // namespace
}  // namespace zorvanel
