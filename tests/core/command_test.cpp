/*
 * Tests read_command_args, which reads a command's JSON argument object against a list of ArgSpec
 * entries, each a name and a kind. It returns typed accessors or a single error text. Specs are
 * checked in list order, not in the order the keys appear. The first spec that fails is reported
 * as "invalid args `name` for command `cmd`: reason". Unknown keys are ignored, a Json kind keeps
 * the raw text and may run a check, and a bytes payload fails the first argument.
 */
#include <gtest/gtest.h>

#include "core/command.hpp"

namespace zorvanel {
namespace {

// The order of this list decides which error comes first in the failure tests.
const std::vector<ArgSpec> kLaunchOptions{
    {"maxHeapMb", ArgKind::OptionalU32}, {"extraJvmArgs", ArgKind::Text}, {"wrapperCommand", ArgKind::Text}};

TEST(CommandArgs, ReadInOrderAndTyped) {
  // The keys arrive in a different order and include an extra key x; text values are kept
  // untouched, spaces included.
  auto args = read_command_args("set_launch_options", kLaunchOptions,
                                R"({"wrapperCommand":"w","extraJvmArgs":" -Xss2m ","maxHeapMb":4096,"x":[1]})", false);
  ASSERT_TRUE(args.ok()) << args.error();
  EXPECT_EQ(args->optional_u32("maxHeapMb"), 4096u);
  EXPECT_EQ(args->text("extraJvmArgs"), " -Xss2m ");
  EXPECT_EQ(args->text("wrapperCommand"), "w");

  // An optional u32 may be absent or null, and both read as nullopt.
  for (const char* absent :
       {R"({"extraJvmArgs":"","wrapperCommand":""})", R"({"maxHeapMb":null,"extraJvmArgs":"","wrapperCommand":""})"}) {
    auto a = read_command_args("set_launch_options", kLaunchOptions, absent, false);
    ASSERT_TRUE(a.ok()) << absent;
    EXPECT_EQ(a->optional_u32("maxHeapMb"), std::nullopt);
  }
  // 4294967295 is the largest u32 and reads whole; one more than that fails below.
  auto top = read_command_args("set_launch_options", kLaunchOptions,
                               R"({"maxHeapMb":4294967295,"extraJvmArgs":"","wrapperCommand":""})", false);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->optional_u32("maxHeapMb"), 4294967295u);
}

TEST(CommandArgs, TheFirstFailingArgumentIsReported) {
  struct Case {
    const char* args;
    const char* text_start;  // the whole text when it has no reader reason
  };
  // The missing and empty cases both report extraJvmArgs, because maxHeapMb is optional and
  // passes, which leaves the next spec as the first to fail.
  const Case cases[] = {
      {R"({"maxHeapMb":4096,"wrapperCommand":""})",
       "invalid args `extraJvmArgs` for command `set_launch_options`: command set_launch_options missing required "
       "key extraJvmArgs"},
      {R"({})",
       "invalid args `extraJvmArgs` for command `set_launch_options`: command set_launch_options missing required "
       "key extraJvmArgs"},
      // a bad heap is reported before the missing texts
      {R"({"maxHeapMb":"4096"})", "invalid args `maxHeapMb` for command `set_launch_options`: invalid type"},
      {R"({"maxHeapMb":4096.0,"extraJvmArgs":"","wrapperCommand":""})",
       "invalid args `maxHeapMb` for command `set_launch_options`: invalid type"},
      {R"({"maxHeapMb":-1,"extraJvmArgs":"","wrapperCommand":""})",
       "invalid args `maxHeapMb` for command `set_launch_options`: invalid value"},
      {R"({"maxHeapMb":4294967296,"extraJvmArgs":"","wrapperCommand":""})",
       "invalid args `maxHeapMb` for command `set_launch_options`: invalid value"},
      {R"({"maxHeapMb":1,"extraJvmArgs":7,"wrapperCommand":""})",
       "invalid args `extraJvmArgs` for command `set_launch_options`: invalid type"},
      {R"({"maxHeapMb":1,"extraJvmArgs":"","wrapperCommand":null})",
       "invalid args `wrapperCommand` for command `set_launch_options`: invalid type"},
  };
  for (const Case& c : cases) {
    auto r = read_command_args("set_launch_options", kLaunchOptions, c.args, false);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error().rfind(c.text_start, 0), 0u) << c.args << " -> " << r.error();
  }
}

TEST(CommandArgs, OtherKinds) {
  const std::vector<ArgSpec> bytes{{"pngBytes", ArgKind::Bytes}};
  // Bytes take a JSON array of integers from 0 to 255; 256, a fraction or a base64 string each
  // fail.
  auto ok = read_command_args("upload_skin", bytes, R"({"pngBytes":[137,80,78,71,0,255]})", false);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bytes("pngBytes"), (std::vector<std::uint8_t>{137, 80, 78, 71, 0, 255}));
  for (const char* bad : {R"({"pngBytes":[256]})", R"({"pngBytes":[1.5]})", R"({"pngBytes":"iVBO"})"}) {
    auto r = read_command_args("upload_skin", bytes, bad, false);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("invalid args `pngBytes` for command `upload_skin`: ", 0), 0u) << r.error();
  }

  // The Json kind's check returns an empty string to accept, or a reason text that is appended
  // after the error prefix.
  const std::vector<ArgSpec> info{{"info", ArgKind::Json, [](std::string_view v) -> std::string {
                                     return v.starts_with("{") ? "" : "expected struct UpdateInfo";
                                   }}};
  auto raw = read_command_args("install_update", info, R"({"info": {"available": true , "x":[1]}})", false);
  ASSERT_TRUE(raw.ok());
  // The raw JSON keeps its inner spacing exactly.
  EXPECT_EQ(raw->json("info"), R"({"available": true , "x":[1]})");
  EXPECT_EQ(read_command_args("install_update", info, R"({"info":5})", false).error(),
            "invalid args `info` for command `install_update`: expected struct UpdateInfo");
}

TEST(CommandArgs, BytesPayloadFailsTheFirstArgument) {
  const std::vector<ArgSpec> two{{"to", ArgKind::Text}, {"text", ArgKind::Text}};
  // With the bytes flag set, the first spec fails before any payload is looked at, and the error
  // names its key.
  EXPECT_EQ(read_command_args("chat_dm", two, "", true).error(),
            "invalid args `to` for command `chat_dm`: command chat_dm expected a value for key to but the IPC call "
            "used a bytes payload");
  // A command without arguments reads nothing, whatever came.
  EXPECT_TRUE(read_command_args("get_paths", {}, "", true).ok());
  EXPECT_TRUE(read_command_args("get_paths", {}, "not json", false).ok());
}

}  // namespace
}  // namespace zorvanel
