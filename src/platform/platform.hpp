// Everything the launcher asks of the operating system, behind one narrow interface.
// One implementation per system is linked: platform/linux (used on this build machine)
// or platform/windows (written from the public Win32 API). Shared code never tests the
// system with #ifdef; it calls these functions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace zorvanel::platform {

// The system's message for an error number (errno on Linux, a Windows error code),
// followed by " (os error N)", as failures of the system calls below are reported.
std::string system_error_text(int code);

// ---- Folders -------------------------------------------------------------------------

// Full path of the running executable (GetModuleFileNameW; /proc/self/exe), or the
// system's message when it cannot be read.
Result<std::filesystem::path> executable_path();

// The user's roaming application-data folder (FOLDERID_RoamingAppData; on Linux
// $XDG_DATA_HOME, else ~/.local/share). nullopt when the system knows none.
std::optional<std::filesystem::path> roaming_data_dir();

// ---- Files -----------------------------------------------------------------------------

// How often a replacement is tried when another process holds one of the two files open.
// Windows refuses to rename a file that another program (a virus scanner, an indexer, the
// game reading its ticket) has open without delete sharing; such holds are mostly brief.
// The count and the pause are those of the swap script's renames: 10 attempts, about 2 s
// apart. Linux never refuses a rename for an open file, and there nothing is tried again.
struct ReplaceRetry {
  int attempts = 10;
  std::chrono::milliseconds pause{2000};
  // Called with the attempt's number (1 for the first) after each refused attempt that
  // is followed by another, before the pause.
  std::function<void(int)> on_refused;
};

// Moves `from` over `to` in one step, replacing a file of that name: a reader sees the
// old file or the new one, never a part (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH; rename on Linux). Both paths lie on one volume, normally in one
// folder. A refusal because a file is in use (sharing or lock violation; access denied to
// a file that is neither read-only nor a folder) is tried again as `retry` says; other
// failures are not. On failure both files stay as they were. The error is the system's
// text; when the file stayed in use it begins with "{to} is in use by another process
// (tried {attempts} times): ".
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, const ReplaceRetry& retry = {});

// Makes what was written to the (closed) file at `path` durable: its data reaches the disk
// before the call returns, so that a name moved onto it later never outlives a power cut
// as an empty or partly written file (FlushFileBuffers on a handle opened for writing;
// fsync on Linux). The error is the system's text.
Status flush_file(const std::filesystem::path& path);

// Makes the entries of the folder at `path` durable, a name just moved into it among them:
// fsync of the folder on Linux, where a folder's entries are written back on their own
// otherwise (a file system that cannot sync a folder, EINVAL, counts as done). Windows has
// no such call for a folder, whose entries NTFS keeps in its journal: nothing is done there.
Status flush_folder(const std::filesystem::path& path);

// The form under which the system's file names compare: two names that give the same
// form name the same file. Windows (NTFS) does not tell letter case apart, so there the
// text is upper-cased as the system does it, locale-free (LCMapStringEx with the invariant
// locale and LCMAP_UPPERCASE: "Foo.jar", "FOO.JAR" and "foo.jar" give one form, so do
// "Мод.jar" and "мод.jar"); Linux tells every byte apart, so there the text is its own form.
std::string file_name_form(std::string_view utf8);

// ---- Text of other programs ----------------------------------------------------------

// Bytes that a program wrote in the system's own code page, as UTF-8. Windows programs
// whose output is a pipe write their text in the ANSI code page (Java among them, e.g.
// cp1251 on a Russian system): the bytes are decoded from it (MultiByteToWideChar with
// CP_ACP). nullopt where the system's code page is UTF-8 itself (Linux, and Windows set
// to UTF-8), so that text which is not UTF-8 has no other reading.
std::optional<std::string> from_system_code_page(std::string_view bytes);

// ---- System facts ----------------------------------------------------------------------

// Answer of the supported-system check: whether the launcher can run here and the
// system's name with its build, in the form "{} (build {})".
struct SystemSupport {
  bool supported = false;
  std::string version;
};
// On Windows RtlGetVersion named by windows_support (platform/detail/windows_version.hpp); on Linux always
// supported, named from os-release with the kernel release as the build. nullopt when the
// version cannot be read ("could not read OS version").
std::optional<SystemSupport> system_support();

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
// Total and available physical memory (GlobalMemoryStatusEx; /proc/meminfo).
std::optional<MemoryStatus> memory_status();

// ---- Single instance -------------------------------------------------------------------

enum class InstanceName { Acquired, AlreadyTaken, Failed };
// Takes a name of this session that stays held until the process ends (a named mutex in
// the session's namespace on Windows; on Linux an abstract Unix socket scoped to the user
// and the X display). Never released or waited on, and not inherited by child processes.
// AlreadyTaken when another process of the session (or this one) holds it.
InstanceName hold_instance_name(std::string_view name);

// The top-level windows of a launcher as another process looks for them: the window class
// its Win32 host registers for all of them, and its main window's exact title.
struct LauncherWindows {
  std::string_view window_class;
  std::string_view main_title;
};

// Brings a window of the launcher already running to the front: restored if minimised,
// then the foreground window; true when one came forward. On Windows the visible top-level
// windows of `window_class` (FindWindowExW), the one titled `main_title` first, else
// another one (its chat window); a window hidden on its way out counts as gone
// (IsWindowVisible, IsIconic, ShowWindow, SetForegroundWindow). On X11 the window titled
// `main_title` (the UTF-8 or legacy title), mapped again when iconified, then activated
// through the window manager and focused; the class names the Win32 host's windows only.
// False without a display.
bool bring_window_to_front(const LauncherWindows& windows);

// ---- Data protection -------------------------------------------------------------------

// Seals bytes for the current user (CryptProtectData, current user, no entropy, flags 0;
// on Linux AES-256-GCM under a per-user key in $XDG_DATA_HOME/zorvanel/data-protection.key,
// made on first use, mode 0600; a key file others could read is refused). nullopt on
// failure. unprotect_data refuses empty, foreign, truncated or altered blobs; it never
// makes a key.
std::optional<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain);
std::optional<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob);

// ---- Randomness ------------------------------------------------------------------------

// Fills `out` from the system's cryptographic generator (BCryptGenRandom with the
// system-preferred generator, RtlGenRandom where that fails; getrandom on Linux).
bool system_random(std::span<std::uint8_t> out);

// ---- Device fingerprint sources --------------------------------------------------------

// MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography (Linux: /etc/machine-id), as
// stored, untrimmed. nullopt when it cannot be read.
std::optional<std::string> machine_guid();

// Serial number of the system volume ("C:\"; Linux: the root file system's 64-bit
// identifier from statfs, its two halves combined by exclusive or).
std::optional<std::uint32_t> system_volume_serial();

// The raw processor identification leaves 0 and 1 (all zero on other processors than
// x86). processor_text (platform/processor_text.hpp) makes the fingerprint's text of it.
struct CpuIdentification {
  std::uint32_t max_basic_leaf = 0;            // leaf 0 EAX
  std::array<std::uint32_t, 3> vendor_regs{};  // leaf 0 EBX, EDX, ECX (in that order)
  std::uint32_t leaf1_eax = 0;                 // valid when max_basic_leaf >= 1
};
CpuIdentification cpu_identification();

// The network adapters in the order the system lists them (GetAdaptersAddresses; the
// kernel's link-layer entries of getifaddrs on Linux); for each, the first six bytes of
// its hardware address as reported (zero-filled when shorter), loopback's zeros
// included. nullopt when the list cannot be read.
std::optional<std::vector<std::array<std::uint8_t, 6>>> adapter_hardware_addresses();

// ---- Opening addresses -----------------------------------------------------------------

// Starts the desktop's default handler for `url` (ShellExecuteW; GIO's default
// application for the scheme, started with an argument vector). It opens whatever it is
// given, programs and files included: callers go through the shell's UrlOpener, which
// holds the rule of what may be opened. Empty text on success, else the error.
Status open_with_default_handler(const std::string& url);

// ---- Self-update -----------------------------------------------------------------------

// How the launcher replaces its own executable on this system: the key of this build's
// package in the release feed, and the interpreter of the swap script, by its full path
// so that no program of that name in the launcher's own folder is picked up instead.
enum class SwapScriptKind {
  WindowsBatch,  // "swap.bat", run by cmd.exe
  PosixShell,    // "swap.sh", run by /bin/sh
};
struct SelfUpdateHost {
  std::string package_key;  // "windows-x86_64"; on Linux "linux-" + the machine name
  SwapScriptKind script_kind = SwapScriptKind::PosixShell;
  std::filesystem::path interpreter;  // the system folder's cmd.exe; /bin/sh
  // Whether the feed's own top-level package, meant for a system without an entry of its
  // own, fits this system: it is the Windows package, so only the Windows build takes it.
  bool takes_top_level_package = false;
};
SelfUpdateHost self_update_host();

// The version an executable file carries, read from the file without running it: on
// Windows the fixed product version of its version block (GetFileVersionInfoW, as
// "major.minor.patch.build"), on Linux the text of its version note (an ELF note of owner
// "Zorvanel" and type 1 in a PT_NOTE segment). The build writes both from its version
// setting (cmake/VersionStamp.cmake). The failure says what is missing: the system's text
// when the file cannot be read, else e.g. "no version note" or "not an ELF file".
Result<std::string> executable_version(const std::filesystem::path& file);

}  // namespace zorvanel::platform
