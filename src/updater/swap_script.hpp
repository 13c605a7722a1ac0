// The hand-over to the new executable. The launcher never replaces its own executable
// while it runs: after the installation has staged the verified package as
// "pending-launcher.exe" beside the running executable, start_swap_script writes a
// script into that folder and starts it detached, and the launcher then ends. The script
// waits about 12 s for the old process to end, renames the executable N to "N.old"
// (removing an older one first), moves the staged file to N (putting "N.old" back when
// that fails), starts the new N, logs to "swap.log" and deletes itself. Each of the two
// steps is tried up to 10 times, about 2 s apart.
//
// On Windows the script is "swap.bat", run by the system's cmd.exe as `cmd.exe /d /c
// .\swap.bat` in that folder; on Linux it is "swap.sh", run by /bin/sh with the file names
// as arguments. The file names never become script text unquoted: the batch script takes
// them once, in `set "name=..."` lines read before delayed expansion is on, and uses them
// only as !name! (whose values cmd.exe does not parse again), and the shell script only
// as quoted positional parameters. No folder path appears in either script or in the
// command line: both run in the executable's folder and name their files relatively.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "result/result.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "updater/signed_fetch_error.hpp"

namespace zorvanel::updater {

inline constexpr std::string_view kStagedFileName = "pending-launcher.exe";
inline constexpr std::string_view kSwapLogName = "swap.log";

// The waits of the shell script: before the first rename, and between two attempts. The
// batch script's waits are fixed (13 and 3 echo requests to the local host, about 12 s and
// 2 s).
struct SwapTiming {
  unsigned wait_seconds = 12;
  unsigned retry_pause_seconds = 2;
};

// The batch script for the executable's file name and the staged file's name: UTF-8,
// CR LF after every line. Fails with the reason when a name holds a double quote or a
// control character, which no Windows file name can.
Result<std::string> batch_swap_script(std::string_view exe_name, std::string_view staged_name);

// The shell script; the same for every swap (the names are its arguments).
std::string_view shell_swap_script();

// What start_swap_script writes and starts for a host.
struct SwapPlan {
  std::filesystem::path script_path;  // "swap.bat" or "swap.sh" in the folder
  std::string script_text;
  platform::ProcessSpec process;  // detached, standard streams on the null device
};

// The plan for the running executable at `executable` and the staged file at `staged`.
// Parse failures: "no parent dir", "no filename", "no staged filename", and a name that
// cannot go into the batch script.
Result<SwapPlan, SignedFetchError> plan_swap(const platform::SelfUpdateHost& host,
                                             const std::filesystem::path& executable,
                                             const std::filesystem::path& staged, const SwapTiming& timing);

// Writes the script next to the running executable (the context's executable path, else
// the system's) and starts it without waiting for it. Failures: Io when the executable's
// path cannot be read, the script cannot be written or its interpreter cannot be started;
// the Parse failures of plan_swap.
Result<void, SignedFetchError> start_swap_script(const Context& ctx, const std::filesystem::path& staged,
                                                 const SwapTiming& timing = {});

}  // namespace zorvanel::updater
