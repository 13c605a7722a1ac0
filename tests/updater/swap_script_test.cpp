#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "platform/process.hpp"
#include "support/windows_skips.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/temp_dir.hpp"
#include "swap_files.hpp"
#include "updater/swap_script.hpp"

namespace zorvanel::updater {
namespace {

namespace stdfs = std::filesystem;
using test::read_whole;
using test::wait_for_file;
using test::write_program;

TEST(BatchSwapScript, TextForLauncherExe) {
  auto text = batch_swap_script("launcher.exe", "pending-launcher.exe");
  ASSERT_TRUE(text.ok()) << text.error();
  const std::string expected =
      "@echo off\r\n"
      "chcp 65001 > nul\r\n"
      "setlocal disabledelayedexpansion\r\n"
      "set \"swap_exe=launcher.exe\"\r\n"
      "set \"swap_staged=pending-launcher.exe\"\r\n"
      "setlocal enabledelayedexpansion\r\n"
      "> swap.log 2>&1 (\r\n"
      "echo [%date% %time%] swap helper start\r\n"
      "ping 127.0.0.1 -n 13 > nul\r\n"
      "echo [%date% %time%] ren !swap_exe! -^> !swap_exe!.old\r\n"
      "del \"!swap_exe!.old\" 2>nul\r\n"
      "set ren_tries=0\r\n"
      ":ren_retry\r\n"
      "ren \"!swap_exe!\" \"!swap_exe!.old\"\r\n"
      "if errorlevel 1 (\r\n"
      "set /a ren_tries+=1\r\n"
      "echo ren failed try !ren_tries! errorlevel=%errorlevel%\r\n"
      "if !ren_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :ren_retry )\r\n"
      "echo ren FAILED \xE2\x80\x94 aborting\r\n"
      "goto :done\r\n"
      ")\r\n"
      "echo [%date% %time%] move !swap_staged! -^> !swap_exe!\r\n"
      "set mv_tries=0\r\n"
      ":mv_retry\r\n"
      "move /Y \"!swap_staged!\" \"!swap_exe!\"\r\n"
      "if errorlevel 1 (\r\n"
      "set /a mv_tries+=1\r\n"
      "echo move failed try !mv_tries! errorlevel=%errorlevel%\r\n"
      "if !mv_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :mv_retry )\r\n"
      "echo move FAILED \xE2\x80\x94 rolling back\r\n"
      "ren \"!swap_exe!.old\" \"!swap_exe!\"\r\n"
      "goto :done\r\n"
      ")\r\n"
      "echo [%date% %time%] starting new exe\r\n"
      "start \"\" \"!swap_exe!\"\r\n"
      ":done\r\n"
      "echo [%date% %time%] done\r\n"
      ")\r\n"
      "(goto) 2>nul & del \"swap.bat\"\r\n";
  EXPECT_EQ(*text, expected);
}

TEST(BatchSwapScript, NamesAreDataNotScript) {
  // Characters cmd.exe reads as syntax outside quotes or as expansions anywhere.
  const std::string name = "Zorvanel & Co (1) 100%PATH%!x!^ ;=,.exe";
  auto text = batch_swap_script(name, "pending-launcher.exe");
  ASSERT_TRUE(text.ok()) << text.error();
  // The name appears once, inside the quotes of its set line, with '%' doubled, in the
  // part that runs before delayed expansion is on.
  const std::string set_line = "set \"swap_exe=Zorvanel & Co (1) 100%%PATH%%!x!^ ;=,.exe\"\r\n";
  const auto at = text->find(set_line);
  ASSERT_NE(at, std::string::npos) << *text;
  EXPECT_LT(at, text->find("setlocal enabledelayedexpansion"));
  EXPECT_EQ(text->find("Zorvanel"), at + 14);
  EXPECT_EQ(text->find("Zorvanel", at + 15), std::string::npos);

  for (const char* bad : {"a\"b.exe", "a\r\nb.exe", "a\nb.exe", "a\x1b.exe"}) {
    EXPECT_FALSE(batch_swap_script(bad, "pending-launcher.exe").ok()) << bad;
    EXPECT_FALSE(batch_swap_script("launcher.exe", bad).ok()) << bad;
  }
  EXPECT_FALSE(batch_swap_script("launcher.exe", std::string("a\0b", 3)).ok());
}

TEST(SwapPlan, StartsTheInterpreterInTheExecutablesFolder) {
  const stdfs::path folder = "/opt/Zorvanel Games & Co";
  const stdfs::path exe = folder / "launcher.exe";
  const stdfs::path staged = folder / "pending-launcher.exe";

  auto batch = plan_swap({"windows-x86_64", platform::SwapScriptKind::WindowsBatch, "C:/Windows/System32/cmd.exe"},
                         exe, staged, {});
  ASSERT_TRUE(batch.ok()) << batch.error().display();
  EXPECT_EQ(batch->script_path, folder / "swap.bat");
  EXPECT_EQ(batch->process.program, "C:/Windows/System32/cmd.exe");
  EXPECT_EQ(batch->process.args, (std::vector<std::string>{"/d", "/c", ".\\swap.bat"}));
  EXPECT_EQ(batch->process.working_dir, folder);
  EXPECT_FALSE(batch->process.pipe_output);
  EXPECT_EQ(batch->script_text, *batch_swap_script("launcher.exe", "pending-launcher.exe"));

  auto shell = plan_swap({"linux-x86_64", platform::SwapScriptKind::PosixShell, "/bin/sh"}, exe, staged, {12, 2});
  ASSERT_TRUE(shell.ok()) << shell.error().display();
  EXPECT_EQ(shell->script_path, folder / "swap.sh");
  EXPECT_EQ(shell->process.program, "/bin/sh");
  EXPECT_EQ(shell->process.args,
            (std::vector<std::string>{"./swap.sh", "launcher.exe", "pending-launcher.exe", "12", "2"}));
  EXPECT_EQ(shell->process.working_dir, folder);
  EXPECT_FALSE(shell->process.pipe_output);
  EXPECT_TRUE(shell->process.own_session);
  EXPECT_EQ(shell->script_text, shell_swap_script());

  const platform::SelfUpdateHost host{"linux-x86_64", platform::SwapScriptKind::PosixShell, "/bin/sh"};
  struct Case {
    stdfs::path exe;
    stdfs::path staged;
    const char* text;
  };
  const Case cases[] = {
      {"launcher.exe", staged, "parse: no parent dir"},
      {folder / "", staged, "parse: no filename"},
      {exe, folder / "", "parse: no staged filename"},
  };
  for (const Case& c : cases) {
    auto plan = plan_swap(host, c.exe, c.staged, {});
    ASSERT_FALSE(plan.ok()) << c.text;
    EXPECT_EQ(plan.error().display(), c.text);
  }
  auto refused = plan_swap({"windows-x86_64", platform::SwapScriptKind::WindowsBatch, "cmd.exe"},
                           folder / "a\"b.exe", staged, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display().rfind("parse: ", 0), 0u);
}

// ---- The shell script, run for real --------------------------------------------------

// Runs the script in `folder` to its end, as start_swap_script starts it, without waits.
void run_swap(const stdfs::path& folder, const std::string& exe) {
  std::ofstream(folder / "swap.sh", std::ios::binary) << shell_swap_script();
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"./swap.sh", exe, std::string(kStagedFileName), "0", "0"};
  spec.working_dir = folder;
  spec.pipe_output = false;
  auto child = platform::start_process(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
}

class ShellSwap : public ::testing::Test {
 protected:
  test::TempDir dir{"zorvanel-swap"};
  stdfs::path folder = dir / "Games & Co $HOME `x` (1)";
  void SetUp() override { stdfs::create_directories(folder); }
};

TEST_F(ShellSwap, ReplacesTheExecutableAndStartsTheNewOne) {
  ZL_SKIP_ON_WINDOWS("runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; the Windows batch script is compared byte for byte");
  for (const std::string exe : {"launcher.exe", "-n 'it''s' \"$x\" ;&|*.exe"}) {
    SCOPED_TRACE(exe);
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    write_program(folder / exe, "old");
    write_program(folder / kStagedFileName, "new");
    std::ofstream(folder / (exe + ".old")) << "left from an earlier swap";

    run_swap(folder, exe);
    ASSERT_TRUE(wait_for_file(folder / "started.txt"));
    EXPECT_EQ(read_whole(folder / "started.txt"), "new\n");
    EXPECT_NE(read_whole(folder / exe).find("echo new"), std::string::npos);
    EXPECT_NE(read_whole(folder / (exe + ".old")).find("echo old"), std::string::npos);
    EXPECT_FALSE(stdfs::exists(folder / kStagedFileName));
    EXPECT_FALSE(stdfs::exists(folder / "swap.sh"));
    const std::string log = read_whole(folder / kSwapLogName);
    EXPECT_NE(log.find("swap helper start"), std::string::npos) << log;
    EXPECT_NE(log.find("starting new exe"), std::string::npos) << log;
    EXPECT_NE(log.find("] done"), std::string::npos) << log;
  }
}

TEST_F(ShellSwap, GivesUpWhenTheExecutableCannotBeRenamed) {
  ZL_SKIP_ON_WINDOWS("runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; the Windows batch script is compared byte for byte");
  write_program(folder / "launcher.exe", "old");
  write_program(folder / kStagedFileName, "new");
  // A folder in the way of "launcher.exe.old" that cannot be removed as a file.
  stdfs::create_directories(folder / "launcher.exe.old" / "inside");

  run_swap(folder, "launcher.exe");
  EXPECT_NE(read_whole(folder / "launcher.exe").find("echo old"), std::string::npos);
  EXPECT_NE(read_whole(folder / kStagedFileName).find("echo new"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(folder / "started.txt"));
  const std::string log = read_whole(folder / kSwapLogName);
  EXPECT_NE(log.find("ren failed try 10"), std::string::npos) << log;
  EXPECT_NE(log.find("ren FAILED — aborting"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting new exe"), std::string::npos) << log;
  EXPECT_FALSE(stdfs::exists(folder / "swap.sh"));
}

TEST_F(ShellSwap, PutsTheOldExecutableBackWhenTheMoveFails) {
  ZL_SKIP_ON_WINDOWS("runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; the Windows batch script is compared byte for byte");
  write_program(folder / "launcher.exe", "old");  // and no staged file to move

  run_swap(folder, "launcher.exe");
  EXPECT_NE(read_whole(folder / "launcher.exe").find("echo old"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(folder / "launcher.exe.old"));
  EXPECT_FALSE(stdfs::exists(folder / "started.txt"));
  const std::string log = read_whole(folder / kSwapLogName);
  EXPECT_NE(log.find("move failed try 10"), std::string::npos) << log;
  EXPECT_NE(log.find("move FAILED — rolling back"), std::string::npos) << log;
}

TEST(StartSwapScript, WritesTheScriptBesideTheExecutableAndRunsIt) {
  ZL_SKIP_ON_WINDOWS("runs the swap script to its end with a /bin/sh stand-in program; Wine's command "
                     "interpreter is not Windows', so the batch script is compared byte for byte instead");
  test::LauncherSandbox box;
  const stdfs::path folder = box.app_dir();
  box.set_executable(folder / "zorvanel-launcher");
  write_program(folder / "zorvanel-launcher", "old");
  write_program(folder / kStagedFileName, "new");

  auto started = start_swap_script(box.ctx(), folder / kStagedFileName, SwapTiming{0, 0});
  ASSERT_TRUE(started.ok()) << started.error().display();
  ASSERT_TRUE(wait_for_file(folder / "started.txt"));
  EXPECT_EQ(read_whole(folder / "started.txt"), "new\n");
  EXPECT_NE(read_whole(folder / "zorvanel-launcher.old").find("echo old"), std::string::npos);
}

TEST(StartSwapScript, Failures) {
  test::LauncherSandbox box;
  box.set_executable(std::nullopt);
  auto no_exe = start_swap_script(box.ctx(), box.app_dir() / kStagedFileName);
  ASSERT_FALSE(no_exe.ok());
#ifdef _WIN32  // ERROR_FILE_NOT_FOUND, in the system's words
  EXPECT_EQ(no_exe.error().display().rfind("io: ", 0), 0u) << no_exe.error().display();
  EXPECT_TRUE(no_exe.error().display().ends_with(" (os error 2)")) << no_exe.error().display();
#else
  EXPECT_EQ(no_exe.error().display(), "io: No such file or directory (os error 2)");
#endif

  // A regular file where the folder should be: the script cannot be written.
  std::ofstream(box.base() / "file") << "x";
  box.set_executable(box.base() / "file" / "launcher.exe");
  auto unwritable = start_swap_script(box.ctx(), box.base() / "file" / kStagedFileName);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().display().rfind("io: ", 0), 0u) << unwritable.error().display();

  box.set_executable(box.app_dir() / "launcher.exe");
  auto no_staged_name = start_swap_script(box.ctx(), box.app_dir() / "");
  ASSERT_FALSE(no_staged_name.ok());
  EXPECT_EQ(no_staged_name.error().display(), "parse: no staged filename");
}

}  // namespace
}  // namespace zorvanel::updater
