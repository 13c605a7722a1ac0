#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "support/windows_skips.hpp"
#include "support/launcher_sandbox.hpp"
#include "support/temp_dir.hpp"
#include "batch_reading.hpp"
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
      "chcp 65001 > nul 2>&1\r\n"
      "setlocal disabledelayedexpansion\r\n"
      "set \"swap_exe=launcher.exe\"\r\n"
      "set \"swap_staged=pending-launcher.exe\"\r\n"
      "setlocal enabledelayedexpansion\r\n"
      "> swap.log echo [%date% %time%] swap helper start\r\n"
      "ping 127.0.0.1 -n 13 > nul 2>> swap.log\r\n"
      ">> swap.log echo [%date% %time%] ren !swap_exe! -^> !swap_exe!.old\r\n"
      "del \"!swap_exe!.old\" > nul 2>&1\r\n"
      "set ren_tries=0\r\n"
      ":ren_retry\r\n"
      "ren \"!swap_exe!\" \"!swap_exe!.old\" >> swap.log 2>&1\r\n"
      "if errorlevel 1 (\r\n"
      "set /a ren_tries+=1\r\n"
      ">> swap.log echo ren failed try !ren_tries! errorlevel=%errorlevel%\r\n"
      "if !ren_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul 2>> swap.log & goto :ren_retry )\r\n"
      ">> swap.log echo ren FAILED \xE2\x80\x94 aborting\r\n"
      "goto :done\r\n"
      ")\r\n"
      ">> swap.log echo [%date% %time%] move !swap_staged! -^> !swap_exe!\r\n"
      "set mv_tries=0\r\n"
      ":mv_retry\r\n"
      "move /Y \"!swap_staged!\" \"!swap_exe!\" >> swap.log 2>&1\r\n"
      "if errorlevel 1 (\r\n"
      "set /a mv_tries+=1\r\n"
      ">> swap.log echo move failed try !mv_tries! errorlevel=%errorlevel%\r\n"
      "if !mv_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul 2>> swap.log & goto :mv_retry )\r\n"
      ">> swap.log echo move FAILED \xE2\x80\x94 rolling back\r\n"
      "ren \"!swap_exe!.old\" \"!swap_exe!\" >> swap.log 2>&1\r\n"
      "goto :done\r\n"
      ")\r\n"
      ">> swap.log echo [%date% %time%] starting new exe\r\n"
      "start \"\" \"!swap_exe!\" >> swap.log 2>&1\r\n"
      ":done\r\n"
      ">> swap.log echo [%date% %time%] done\r\n"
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

// ---- The batch script's log, by cmd's rules ---------------------------------------------

// What keeps a line of the script out of "swap.log", each finding with its line:
// - a command that can print whose standard output (or, but for echo, standard error)
//   goes neither to the log by appending nor to nul: a redirection in front of a block
//   covers only the lines read with the block, and a goto to a label inside it leaves it;
// - a label inside a block, and a goto to no label;
// - a log created (`>`) by any command but one at the top level before every label (a
//   retry that jumps back over it would empty the log again);
// - an echo whose redirection follows its text (the blank before it lands in the log).
// Commands after a `(goto)` on its line run once the batch file is left, on the null
// device of the interpreter's own streams.
std::vector<std::string> log_faults(std::string_view script) {
  namespace b = test::batch;
  const b::Script s = b::read_script(script, "swap.log");
  std::vector<std::string> faults;
  auto at = [](std::size_t line) { return "line " + std::to_string(line) + ": "; };
  for (const b::Label& l : s.labels) {
    if (l.depth > 0) faults.push_back(at(l.line) + "label :" + l.name + " inside a block");
  }
  const b::Command* creator = nullptr;
  for (const b::Command& c : s.commands) {
    if (c.verb == "goto" && c.words.size() > 1) {
      std::string target = test::batch::detail::lower(c.words[1]);
      if (target.starts_with(':')) target.erase(0, 1);
      const bool found = target == "eof" || std::any_of(s.labels.begin(), s.labels.end(),
                                                        [&](const b::Label& l) { return l.name == target; });
      if (!found) faults.push_back(at(c.line) + "goto to no label :" + target);
    }
    const bool names_log = c.sinks.at(1) == b::Sink::LogCreated || c.sinks.at(1) == b::Sink::LogAppended ||
                           c.sinks.at(2) == b::Sink::LogCreated || c.sinks.at(2) == b::Sink::LogAppended;
    if (c.sinks.at(1) == b::Sink::LogCreated || c.sinks.at(2) == b::Sink::LogCreated) {
      const bool first_before_labels =
          creator == nullptr && c.depth == 0 &&
          std::all_of(s.labels.begin(), s.labels.end(), [&](const b::Label& l) { return l.line > c.line; });
      if (!first_before_labels) faults.push_back(at(c.line) + "creates the log again or after a label");
      if (creator == nullptr) creator = &c;
    } else if (names_log && creator == nullptr) {
      faults.push_back(at(c.line) + "appends to a log not yet created");
    }
    if (!b::prints(c) || c.after_script_end) continue;
    const auto logged = [&](b::Sink sink) {
      return sink == b::Sink::LogAppended || sink == b::Sink::Nul || (sink == b::Sink::LogCreated && creator == &c);
    };
    if (!logged(c.sinks.at(1))) faults.push_back(at(c.line) + c.verb + ": output not appended to the log");
    if (c.verb != "echo" && !logged(c.sinks.at(2))) {
      faults.push_back(at(c.line) + c.verb + ": errors not appended to the log");
    }
    if (c.verb == "echo" && c.redirected_after_words) {
      faults.push_back(at(c.line) + "echo: redirection after the text");
    }
  }
  return faults;
}

TEST(BatchSwapScript, EveryLineItPrintsIsAppendedToTheLog) {
  for (const char* exe : {"launcher.exe", "Zorvanel & Co (1) 100%PATH%!x!^ ;=,.exe"}) {
    SCOPED_TRACE(exe);
    auto text = batch_swap_script(exe, "pending-launcher.exe");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(log_faults(*text), std::vector<std::string>{}) << *text;
    // The retries and the two ways of giving up are there to be logged.
    const auto s = test::batch::read_script(*text, "swap.log");
    std::vector<std::string> labels;
    for (const auto& l : s.labels) labels.push_back(l.name);
    EXPECT_EQ(labels, (std::vector<std::string>{"ren_retry", "mv_retry", "done"}));
  }
}

TEST(BatchSwapScript, TheLogRulesFindWhatLosesLines) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"a retry inside a redirected block",
       "> swap.log 2>&1 (\r\n:retry\r\nren \"a\" \"b\"\r\nif errorlevel 1 goto :retry\r\n)\r\n",
       {"line 2: label :retry inside a block", "line 3: ren: output not appended to the log",
        "line 3: ren: errors not appended to the log"}},
      {"a command without its own redirection",
       "> swap.log echo start\r\nmove /Y \"a\" \"b\" >> swap.log\r\n",
       {"line 2: move: errors not appended to the log"}},
      {"a log created again after a label",
       "> swap.log echo one\r\n:again\r\n> swap.log echo two\r\nping 127.0.0.1 -n 3 > nul 2>&1 & goto :again\r\n",
       {"line 3: creates the log again or after a label", "line 3: echo: output not appended to the log"}},
      {"an echo redirected after its text", "echo try 1 > swap.log\r\n", {"line 1: echo: redirection after the text"}},
      {"a goto to a label that is not there",
       "> swap.log echo one\r\ngoto :missing\r\n",
       {"line 2: goto to no label :missing"}},
      {"quotes, escapes and the self-removal",
       "> swap.log echo a -^> \"b > c\" ^& d\r\n(goto) 2>nul & del \"x.bat\"\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(log_faults(c.script), c.faults);
  }
}

TEST(SwapPlan, StartsTheInterpreterInTheExecutablesFolder) {
  const stdfs::path folder = "/opt/Zorvanel Games & Co";
  const stdfs::path exe = folder / "launcher.exe";
  const stdfs::path staged = folder / "pending-launcher.exe";

  auto batch = plan_swap({"windows-x86_64", platform::SwapScriptKind::WindowsBatch, "C:/Windows/System32/cmd.exe"}, exe,
                         staged, {});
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
  auto refused =
      plan_swap({"windows-x86_64", platform::SwapScriptKind::WindowsBatch, "cmd.exe"}, folder / "a\"b.exe", staged, {});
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
  ZL_SKIP_ON_WINDOWS(
      "runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; BatchSwapUnderCmd runs the Windows one");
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
  ZL_SKIP_ON_WINDOWS(
      "runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; BatchSwapUnderCmd runs the Windows one");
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
  ZL_SKIP_ON_WINDOWS(
      "runs the POSIX swap script (swap.sh) with /bin/sh, the Linux form; BatchSwapUnderCmd runs the Windows one");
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
  ZL_SKIP_ON_WINDOWS(
      "runs the swap script to its end with a /bin/sh stand-in program; on Windows "
      "BatchSwapUnderCmd runs the batch script with a stand-in launcher");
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

#ifdef _WIN32
// ---- The batch script, run by the system's cmd.exe ---------------------------------------
//
// Each case's folder holds the launcher N, still running (a stand-in launcher that holds on
// until the test ends it), its staged successor and an N.old left by an earlier swap. The
// script is the one start_swap_script writes, started as it starts it (plan_swap), with its
// own waits (about 12 s before the first rename, 2 s between attempts): the cases of a test
// run at the same time.

constexpr std::string_view kOldMark = "old-exe!";
constexpr std::string_view kNewMark = "new-exe!";

// The stand-in launcher (tests/support/windows/stand_in_launcher.cpp) copied to `to`, with
// an 8-byte mark after its image that it writes to "started.txt" when started.
void write_launcher(const stdfs::path& to, std::string_view mark) {
  const stdfs::path stand_in = platform::executable_path()->parent_path() / "zorvanel_stand_in_launcher.exe";
  stdfs::copy_file(stand_in, to, stdfs::copy_options::overwrite_existing);
  std::ofstream(to, std::ios::binary | std::ios::app) << mark;
}

std::string mark_of(const stdfs::path& file) {
  const std::string bytes = read_whole(file);
  return bytes.size() < kOldMark.size() ? bytes : bytes.substr(bytes.size() - kOldMark.size());
}

// A launcher still running from its file, as one that is slow to end.
std::unique_ptr<platform::ChildProcess> start_running_launcher(const stdfs::path& exe) {
  platform::ProcessSpec spec;
  spec.program = exe;
  spec.args = {"--hold"};
  spec.working_dir = exe.parent_path();
  auto child = platform::start_process(spec);
  if (!child) {
    ADD_FAILURE() << child.error();
    return nullptr;
  }
  std::string said;
  char b[16];
  for (std::ptrdiff_t n; said.size() < 8 && (n = (*child)->read_stdout(b, sizeof b)) > 0;) {
    said.append(b, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(said, "holding\n");
  return std::move(*child);
}

// Writes `script` as "swap.bat" into `folder` and starts it the way start_swap_script starts
// the swap script.
std::unique_ptr<platform::ChildProcess> start_batch(const stdfs::path& folder, const std::string& script) {
  std::ofstream(folder / "swap.bat", std::ios::binary | std::ios::trunc) << script;
  auto plan = plan_swap(platform::self_update_host(), folder / "launcher.exe", folder / kStagedFileName, {});
  if (!plan) {
    ADD_FAILURE() << plan.error().display();
    return nullptr;
  }
  auto child = platform::start_process(plan->process);
  if (!child) {
    ADD_FAILURE() << child.error();
    return nullptr;
  }
  return std::move(*child);
}

// The swap script for the executable named `exe` in `folder`, written and started as
// start_swap_script does it.
std::unique_ptr<platform::ChildProcess> start_swap(const stdfs::path& folder, const std::string& exe) {
  auto plan = plan_swap(platform::self_update_host(), folder / path_from_text(exe), folder / kStagedFileName, {});
  if (!plan) {
    ADD_FAILURE() << plan.error().display();
    return nullptr;
  }
  EXPECT_EQ(plan->script_path, folder / "swap.bat");
  return start_batch(folder, plan->script_text);
}

// A handle on a file that lets others read it but not rename, move or delete it, as a
// scanner's can.
class FileHold {
 public:
  explicit FileHold(const stdfs::path& file)
      : handle_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path_to_text(file);
  }
  ~FileHold() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;

 private:
  HANDLE handle_;
};

// One launcher folder through one swap.
struct SwapCase {
  std::string exe;
  stdfs::path folder;
  std::unique_ptr<platform::ChildProcess> running;
  std::unique_ptr<FileHold> hold;
  std::unique_ptr<platform::ChildProcess> script;

  void prepare(const stdfs::path& in) {
    folder = in;
    stdfs::create_directories(folder);
    write_launcher(folder / path_from_text(exe), kOldMark);
    write_launcher(folder / kStagedFileName, kNewMark);
    std::ofstream(folder / path_from_text(exe + ".old")) << "left from an earlier swap";
    running = start_running_launcher(folder / path_from_text(exe));
  }
  // Waits for the script's end; true when it ended with the launcher still running.
  bool finish() {
    const bool ran = script && script->wait().has_value();
    const bool old_still_running = running && running->try_wait() == platform::ChildState::running();
    hold.reset();
    return ran && old_still_running;
  }
  ~SwapCase() {
    if (running) {
      running->kill();
      running->wait();
    }
  }
  stdfs::path file(const std::string& name) const { return folder / path_from_text(name); }
};

// The script's own lines in "swap.log", each without its time stamp, in their order; the
// commands' output between them (an error of ren or move, move's count of files) is left
// out. A failed attempt's error level is checked here: it must be the failed command's, not
// 0, and the line keeps "errorlevel=" without it. The em dash of the two lines of giving up
// is left out too: Wine's cmd.exe reads the script in its OEM code page.
std::vector<std::string> script_lines_of(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line.starts_with("[")) {
      const std::size_t stamp_end = line.find("] ");
      EXPECT_NE(stamp_end, std::string::npos) << line;
      EXPECT_GT(stamp_end, 1u) << line;  // a time stamp, expanded
      lines.push_back(line.substr(stamp_end + 2));
    } else if (line.starts_with("ren ") || line.starts_with("move ")) {
      if (const std::size_t level = line.find(" errorlevel="); level != std::string::npos) {
        EXPECT_NE(line.substr(level + 12), "0") << line;
        line.resize(level + 12);
      }
      if (const std::size_t failed = line.find("FAILED "); failed != std::string::npos) {
        line = line.substr(0, failed + 6) + " ... " + line.substr(line.rfind(' ') + 1);
      }
      lines.push_back(line);
    }
  }
  return lines;
}

// The lines of `count` failed attempts of `step` ("ren" or "move").
std::vector<std::string> failed_attempts(const std::string& step, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(step + " failed try " + std::to_string(i) + " errorlevel=");
  return lines;
}

class BatchSwapUnderCmd : public ::testing::Test {
 protected:
  test::TempDir dir{"zorvanel-cmd-swap"};
  // A folder path with blanks, characters cmd.exe reads as syntax and Cyrillic: the script
  // names only files, in its working folder.
  stdfs::path base = dir / path_from_text("Лаунчер Zorvanel & Co (1)");

  // Runs a small script the way the swap script runs and answers whether `effect` holds
  // afterwards: whether this cmd.exe does what a test below relies on.
  bool cmd_can(const std::string& name, const std::string& script, const std::function<void(const stdfs::path&)>& setup,
               const std::function<bool(const stdfs::path&)>& effect) {
    const stdfs::path folder = dir / ("probe-" + name);
    stdfs::create_directories(folder);
    setup(folder);
    auto child = start_batch(folder, script);
    return child && child->wait().has_value() && effect(folder);
  }
};

TEST_F(BatchSwapUnderCmd, TheRunningLauncherMovesAsideOrEverythingStaysAsItWas) {
  enum class Held { Nothing, Launcher, Staged };
  struct Case {
    const char* what;
    std::string exe;
    Held held;
  };
  const Case cases[] = {
      {"swap", "Zorvanel & Co (1) 100%PATH% ^;=,.exe", Held::Nothing},
      {"the launcher cannot be renamed", "launcher.exe", Held::Launcher},
      {"the staged file cannot be moved", "launcher.exe", Held::Staged},
  };
  std::vector<SwapCase> runs(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    runs[i].exe = cases[i].exe;
    runs[i].prepare(base / std::to_string(i));
    if (cases[i].held == Held::Launcher) runs[i].hold = std::make_unique<FileHold>(runs[i].file(runs[i].exe));
    if (cases[i].held == Held::Staged)
      runs[i].hold = std::make_unique<FileHold>(runs[i].file(std::string(kStagedFileName)));
  }
  for (SwapCase& run : runs) run.script = start_swap(run.folder, run.exe);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    SwapCase& run = runs[i];
    ASSERT_TRUE(run.finish());
    const std::string staged(kStagedFileName);
    const std::string ren_line = "ren " + run.exe + " -> " + run.exe + ".old";
    const std::string move_line = "move " + staged + " -> " + run.exe;
    std::vector<std::string> expected_log = {"swap helper start", ren_line};
    if (cases[i].held == Held::Nothing) {
      // The running launcher moved aside (the earlier N.old deleted first), its successor
      // in its place and started.
      ASSERT_TRUE(wait_for_file(run.file("started.txt")));
      EXPECT_EQ(read_whole(run.file("started.txt")), std::string(kNewMark) + "\n");
      EXPECT_EQ(mark_of(run.file(run.exe)), kNewMark);
      EXPECT_EQ(mark_of(run.file(run.exe + ".old")), kOldMark);
      EXPECT_FALSE(stdfs::exists(run.file(staged)));
      expected_log.insert(expected_log.end(), {move_line, "starting new exe", "done"});
    } else {
      // Ten attempts failed: the launcher is where it was (put back when the move failed),
      // the staged file stays for a later installation, and nothing was started.
      EXPECT_EQ(mark_of(run.file(run.exe)), kOldMark);
      EXPECT_FALSE(stdfs::exists(run.file(run.exe + ".old")));
      EXPECT_EQ(mark_of(run.file(staged)), kNewMark);
      EXPECT_FALSE(stdfs::exists(run.file("started.txt")));
      // Every attempt and the way the script gave up are in the log, up to its last line.
      if (cases[i].held == Held::Staged) expected_log.push_back(move_line);
      const std::string step = cases[i].held == Held::Launcher ? "ren" : "move";
      const auto attempts = failed_attempts(step, 10);
      expected_log.insert(expected_log.end(), attempts.begin(), attempts.end());
      expected_log.push_back(step + " FAILED ... " + (step == "ren" ? "aborting" : "back"));
      expected_log.push_back("done");
    }
    const std::string log = read_whole(run.file(std::string(kSwapLogName)));
    EXPECT_EQ(script_lines_of(log), expected_log) << log;
  }
}

TEST_F(BatchSwapUnderCmd, NamesOutsideAsciiAndWithExclamationMarks) {
  // Windows' cmd.exe reads the lines after `chcp 65001` as UTF-8, and does not expand the
  // value of a !name! reference again.
  std::string lacks;
  const std::string cyrillic = "Зорванел.probe";
  if (!cmd_can(
          "utf-8", "@echo off\r\nchcp 65001 > nul\r\nren \"" + cyrillic + "\" \"done.probe\"\r\n",
          [&](const stdfs::path& f) { std::ofstream(f / path_from_text(cyrillic)) << "x"; },
          [](const stdfs::path& f) { return stdfs::exists(f / "done.probe"); })) {
    lacks +=
        "; it reads a batch file in the OEM code page whatever `chcp 65001` sets, so a file name outside "
        "ASCII in the script does not reach ren and move";
  }
  if (!cmd_can(
          "expansion",
          "@echo off\r\nsetlocal disabledelayedexpansion\r\nset \"n=a!x!b.probe\"\r\nsetlocal "
          "enabledelayedexpansion\r\nset x=y\r\nren \"!n!\" \"done.probe\"\r\n",
          [](const stdfs::path& f) { std::ofstream(f / "a!x!b.probe") << "x"; },
          [](const stdfs::path& f) { return stdfs::exists(f / "done.probe"); })) {
    lacks +=
        "; it expands !...! references again inside the value of a delayed expansion, so a file name "
        "with '!' does not reach ren and move";
  }
  if (!lacks.empty()) {
    GTEST_SKIP() << "this cmd.exe (Wine's) is not Windows' here" << lacks
                 << "; BatchSwapScript.TextForLauncherExe and NamesAreDataNotScript compare the script's bytes";
  }
  std::vector<SwapCase> runs(2);
  runs[0].exe = "Зорванел Лаунчер.exe";
  runs[1].exe = "Zorvanel!launcher!.exe";
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].prepare(base / std::to_string(i));
  for (SwapCase& run : runs) run.script = start_swap(run.folder, run.exe);
  for (SwapCase& run : runs) {
    SCOPED_TRACE(run.exe);
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(wait_for_file(run.file("started.txt")));
    EXPECT_EQ(mark_of(run.file(run.exe)), kNewMark);
    EXPECT_EQ(mark_of(run.file(run.exe + ".old")), kOldMark);
  }
}

TEST_F(BatchSwapUnderCmd, TheScriptRemovesItself) {
  if (!cmd_can(
          "self-delete", "@echo off\r\n(goto) 2>nul & del \"swap.bat\"\r\n", [](const stdfs::path&) {},
          [](const stdfs::path& f) { return !stdfs::exists(f / "swap.bat"); })) {
    GTEST_SKIP() << "this cmd.exe (Wine's) is not Windows' here; it does not run the `(goto) 2>nul & del "
                    "\"swap.bat\"` by which the script removes itself; BatchSwapScript.TextForLauncherExe "
                    "compares the script's bytes";
  }
  SwapCase run;
  run.exe = "launcher.exe";
  run.prepare(base);
  run.script = start_swap(run.folder, run.exe);
  ASSERT_TRUE(run.finish());
  ASSERT_TRUE(wait_for_file(run.file("started.txt")));
  EXPECT_FALSE(stdfs::exists(run.file("swap.bat")));
  const std::string log = read_whole(run.file(std::string(kSwapLogName)));
  EXPECT_EQ(script_lines_of(log).back(), "done") << log;
}
#endif  // _WIN32

}  // namespace
}  // namespace zorvanel::updater
