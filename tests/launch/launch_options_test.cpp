// The launch-options dialog's commands through the command handler: the stored choices
// beside the heap rule's figures, the fixed-heap floor, the trimmed texts, the argument
// check and the failures of the paths.
#include <gtest/gtest.h>

#include <future>

#include "app/detail/dispatch.hpp"
#include "core/settings.hpp"
#include "launch/detail/heap_rule.hpp"
#include "launch/launch_options.hpp"
#include "support/invoke_util.hpp"
#include "support/launcher_sandbox.hpp"

namespace zorvanel::launch {
namespace {

// t is declared before handler, so the sandbox exists when make_command_handler reads its context.
class LaunchOptionCommands : public ::testing::Test {
 protected:
  // A command the handler does not take fails here and yields a not-ok answer, so the caller's
  // checks fail too instead of reading an empty value.
  test::Answer call(const char* command, const char* args = "{}") {
    auto a = test::invoke(handler, command, args);
    EXPECT_TRUE(a.has_value()) << command;
    return a.value_or(test::Answer{false, "not taken"});
  }
  Settings stored() { return load_settings(t.data_dir()); }

  test::CommandSandbox t;
  CommandHandler handler = make_command_handler(t.ctx());
};

TEST_F(LaunchOptionCommands, RoundTrip) {
  struct Case {
    const char* args;
    std::optional<std::uint32_t> heap;
    const char* jvm;
    const char* wrapper;
  };
  // Heaps under 1024 MiB come back as automatic, 1024 and above are kept. Texts lose outer
  // whitespace, including an ideographic space and a newline, while inner spacing stays; a missing
  // or null maxHeapMb also means automatic.
  const Case cases[] = {
      {R"({"maxHeapMb":512,"extraJvmArgs":"","wrapperCommand":""})", std::nullopt, "", ""},
      {R"({"maxHeapMb":1023,"extraJvmArgs":"","wrapperCommand":""})", std::nullopt, "", ""},
      {R"({"maxHeapMb":1024,"extraJvmArgs":"","wrapperCommand":""})", 1024, "", ""},
      {R"({"maxHeapMb":20000,"extraJvmArgs":"","wrapperCommand":""})", 20000, "", ""},
      {R"({"extraJvmArgs":"   -Xss2m\u3000","wrapperCommand":" nice  -n 5\n"})", std::nullopt, "-Xss2m", "nice  -n 5"},
      {R"({"maxHeapMb":null,"extraJvmArgs":"\t-Da=1   -Db=2 ","wrapperCommand":""})", std::nullopt, "-Da=1   -Db=2",
       ""},
  };
  for (const Case& c : cases) {
    auto set = call("set_launch_options", c.args);
    ASSERT_TRUE(set.ok) << c.args << " " << set.json;
    // A successful set answers JSON null.
    EXPECT_EQ(set.json, "null");
    // The automatic heap follows the machine's available memory, which other processes
    // move all the time: the answer is compared on a try where the rule gives the same
    // figures just before and just after it.
    bool compared = false;
    for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
      const HeapDefaults before = compute_heap_defaults();
      auto get = call("get_launch_options");
      ASSERT_TRUE(get.ok) << get.json;
      const HeapDefaults after = compute_heap_defaults();
      if (before.total_mb != after.total_mb || before.auto_heap_mb != after.auto_heap_mb) continue;
      EXPECT_EQ(get.json, launch_options_json({before.total_mb, before.auto_heap_mb, c.heap, c.jvm, c.wrapper}))
          << c.args;
      compared = true;
    }
    EXPECT_TRUE(compared) << "the available memory never held still for one call";
  }
  EXPECT_EQ(stored().channel, Channel::Stable);  // written back as loaded
}

TEST_F(LaunchOptionCommands, JsonForm) {
  // Keys come in this fixed order, and an unset heap is written as JSON null.
  EXPECT_EQ(launch_options_json({16384, 5529, std::nullopt, "-Xss2m", ""}),
            R"({"totalRamMb":16384,"autoHeapMb":5529,"maxHeapMb":null,"extraJvmArgs":"-Xss2m","wrapperCommand":""})");
  EXPECT_EQ(launch_options_json({8192, 2048, 1024, "", "w"}),
            R"({"totalRamMb":8192,"autoHeapMb":2048,"maxHeapMb":1024,"extraJvmArgs":"","wrapperCommand":"w"})");
}

TEST_F(LaunchOptionCommands, SetWithAMissingTextSavesNothing) {
  ASSERT_TRUE(call("set_launch_options", R"({"maxHeapMb":4096,"extraJvmArgs":"-Xss2m","wrapperCommand":""})").ok);
  // A set missing one required text is refused whole: 8192 is not saved and the earlier 4096
  // stays.
  auto a = call("set_launch_options", R"({"maxHeapMb":8192,"wrapperCommand":""})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json,
            "\"invalid args `extraJvmArgs` for command `set_launch_options`: command set_launch_options missing "
            "required key extraJvmArgs\"");
  EXPECT_EQ(stored().max_heap_mb, 4096u);
}

TEST_F(LaunchOptionCommands, PathFailuresReachThePage) {
  // With neither an executable location nor a roaming folder there is no data folder, and both
  // commands answer that error as a JSON string.
  t.set_executable(std::nullopt);
  t.set_roaming(std::nullopt);
  EXPECT_EQ(call("get_launch_options").json, "\"no data_dir available\"");
  EXPECT_EQ(call("set_launch_options", R"({"extraJvmArgs":"","wrapperCommand":""})").json, "\"no data_dir available\"");
}

TEST_F(LaunchOptionCommands, TwoCallsAtOnceBothComplete) {
  // One get runs on another thread while the other runs here; both must answer ok.
  auto first = std::async(std::launch::async, [&] { return call("get_launch_options"); });
  auto second = call("get_launch_options");
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(first.get().ok);
}

}  // namespace
}  // namespace zorvanel::launch
