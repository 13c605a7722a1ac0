#include "updater/swap_script.hpp"

#include <array>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "updater/detail/running_executable.hpp"

namespace zorvanel::updater {
namespace {

// The batch script. {exe} and {staged} are replaced by the names with each '%' doubled
// (a batch file reads "%%" as one '%'); the lines that hold them run while delayed
// expansion is off, so '!' stays as it is, and inside the quotes of `set "..."` the
// characters & | < > ( ) ^ are plain text.
//
// Every line that can print sends its output to "swap.log" itself, the first one creating
// the log anew and every later one appending: a redirection in front of a block would
// cover only the lines read with the block, and a retry's goto to a label inside the block
// would leave it, so that nothing after the first retry reached the log. An echo takes its
// redirection in front of its text (after the text, the blank before `>>` would be logged
// too, and a text ending in a digit would name a stream); commands that can also fail
// loudly append both streams. The %date% %time% of each line are those of its own moment.
constexpr std::array<std::string_view, 37> kBatchLines = {
    "@echo off",
    "chcp 65001 > nul 2>&1",
    "setlocal disabledelayedexpansion",
    "set \"swap_exe={exe}\"",
    "set \"swap_staged={staged}\"",
    "setlocal enabledelayedexpansion",
    "> swap.log echo [%date% %time%] swap helper start",
    "ping 127.0.0.1 -n 13 > nul 2>> swap.log",
    ">> swap.log echo [%date% %time%] ren !swap_exe! -^> !swap_exe!.old",
    "del \"!swap_exe!.old\" > nul 2>&1",
    "set ren_tries=0",
    ":ren_retry",
    "ren \"!swap_exe!\" \"!swap_exe!.old\" >> swap.log 2>&1",
    "if errorlevel 1 (",
    "set /a ren_tries+=1",
    ">> swap.log echo ren failed try !ren_tries! errorlevel=%errorlevel%",
    "if !ren_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul 2>> swap.log & goto :ren_retry )",
    ">> swap.log echo ren FAILED \u2014 aborting",
    "goto :done",
    ")",
    ">> swap.log echo [%date% %time%] move !swap_staged! -^> !swap_exe!",
    "set mv_tries=0",
    ":mv_retry",
    "move /Y \"!swap_staged!\" \"!swap_exe!\" >> swap.log 2>&1",
    "if errorlevel 1 (",
    "set /a mv_tries+=1",
    ">> swap.log echo move failed try !mv_tries! errorlevel=%errorlevel%",
    "if !mv_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul 2>> swap.log & goto :mv_retry )",
    ">> swap.log echo move FAILED \u2014 rolling back",
    "ren \"!swap_exe!.old\" \"!swap_exe!\" >> swap.log 2>&1",
    "goto :done",
    ")",
    ">> swap.log echo [%date% %time%] starting new exe",
    "start \"\" \"!swap_exe!\" >> swap.log 2>&1",
    ":done",
    ">> swap.log echo [%date% %time%] done",
    "(goto) 2>nul & del \"swap.bat\"",
};

constexpr std::string_view kShellScript = R"sh(#!/bin/sh
# The launcher's update swap, run by /bin/sh in the launcher's folder:
#   /bin/sh ./swap.sh EXE STAGED WAIT PAUSE
# EXE and STAGED are file names in this folder. The script waits WAIT seconds for the
# old launcher to end, renames EXE to EXE.old, moves STAGED to EXE (putting EXE.old back
# when that fails), starts the new EXE, logs to swap.log and removes itself. Each step is
# tried up to 10 times, PAUSE seconds apart.
exe=$1
staged=$2
wait_seconds=$3
pause_seconds=$4

stamp() { date '+%Y-%m-%d %H:%M:%S'; }

swap() {
  echo "[$(stamp)] swap helper start"
  sleep "$wait_seconds"
  echo "[$(stamp)] ren $exe -> $exe.old"
  rm -f -- "$exe.old"
  tries=0
  until [ ! -e "$exe.old" ] && [ ! -L "$exe.old" ] && mv -- "$exe" "$exe.old"; do
    tries=$((tries + 1))
    echo "ren failed try $tries"
    if [ "$tries" -ge 10 ]; then
      echo "ren FAILED — aborting"
      return 1
    fi
    sleep "$pause_seconds"
  done
  echo "[$(stamp)] move $staged -> $exe"
  tries=0
  until mv -f -- "$staged" "$exe"; do
    tries=$((tries + 1))
    echo "move failed try $tries"
    if [ "$tries" -ge 10 ]; then
      echo "move FAILED — rolling back"
      mv -- "$exe.old" "$exe"
      return 1
    fi
    sleep "$pause_seconds"
  done
  chmod a+x -- "$exe"
  echo "[$(stamp)] starting new exe"
  "./$exe" </dev/null >/dev/null 2>&1 &
}

{
  swap
  echo "[$(stamp)] done"
} >swap.log 2>&1
rm -f -- "$0"
)sh";

std::string_view script_name(platform::SwapScriptKind kind) {
  return kind == platform::SwapScriptKind::WindowsBatch ? "swap.bat" : "swap.sh";
}

// A name as it goes into a `set "..."` line of the batch script.
Result<std::string> batch_value(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '"' || c < 0x20 || c == 0x7f) {
      return fail("file name " + std::string(name) + " cannot be written into the swap script");
    }
    if (c == '%') out += '%';
    out += static_cast<char>(c);
  }
  return out;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

Result<std::string> batch_swap_script(std::string_view exe_name, std::string_view staged_name) {
  const std::string exe = TRY(batch_value(exe_name));
  const std::string staged = TRY(batch_value(staged_name));
  std::string text;
  for (std::string_view line : kBatchLines) {
    std::string l(line);
    replace_all(l, "{exe}", exe);
    replace_all(l, "{staged}", staged);
    text += l;
    text += "\r\n";
  }
  return text;
}

std::string_view shell_swap_script() { return kShellScript; }

Result<SwapPlan, SignedFetchError> plan_swap(const platform::SelfUpdateHost& host,
                                             const std::filesystem::path& executable,
                                             const std::filesystem::path& staged, const SwapTiming& timing) {
  const std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return fail(SignedFetchError::parse("no parent dir"));
  if (!executable.has_filename()) return fail(SignedFetchError::parse("no filename"));
  if (!staged.has_filename()) return fail(SignedFetchError::parse("no staged filename"));

  SwapPlan plan;
  plan.script_path = folder / path_from_text(script_name(host.script_kind));
  plan.process.program = host.interpreter;
  plan.process.working_dir = folder;
  plan.process.pipe_output = false;
  plan.process.own_session = true;
  if (host.script_kind == platform::SwapScriptKind::WindowsBatch) {
    auto text = batch_swap_script(path_to_text(executable.filename()), path_to_text(staged.filename()));
    if (!text) return fail(SignedFetchError::parse(std::move(text).error()));
    plan.script_text = std::move(*text);
    // /d: no AutoRun command of the user's may change the folder the script relies on.
    plan.process.args = {"/d", "/c", ".\\swap.bat"};
  } else {
    plan.script_text = std::string(kShellScript);
    plan.process.args = {"./swap.sh", path_to_text(executable.filename()), path_to_text(staged.filename()),
                         std::to_string(timing.wait_seconds), std::to_string(timing.retry_pause_seconds)};
  }
  return plan;
}

Result<void, SignedFetchError> start_swap_script(const Context& ctx, const std::filesystem::path& staged,
                                                 const SwapTiming& timing) {
  const std::filesystem::path executable = TRY(running_executable(ctx));
  const SwapPlan plan = TRY(plan_swap(platform::self_update_host(), executable, staged, timing));
  if (auto written = fs::write_file_atomic(plan.script_path, plan.script_text); !written) {
    return fail(SignedFetchError::io(std::move(written).error()));
  }
  auto child = platform::start_process(plan.process);
  if (!child) return fail(SignedFetchError::io(std::move(child).error()));
  // Dropping the handle closes it at once; the script is never waited for.
  return {};
}

}  // namespace zorvanel::updater
