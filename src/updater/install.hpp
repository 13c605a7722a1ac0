// The installation of a release: install_update reads the feed again and trusts only that
// reading (the page's record is a hint whose url and sig are never used), refuses a
// version that does not rank above the running launcher's (no roll-back), refuses a
// package that is not served by the launcher server (its URL, and the URL that answers
// after redirects, must have launcher_base_url's scheme and host), makes sure the executable's folder
// can be written, downloads the package into memory under a 300 MiB cap while
// "update-progress" {downloaded, total} goes to every window, verifies its signature with
// the build's key, and only then writes it next to the running executable. There the
// version the package carries in its own file must be the feed's and rank above the
// running launcher's (the signature covers the bytes, not the feed's version) before it is
// staged as "pending-launcher.exe"; a refused package leaves no file behind. It then
// starts the swap script and ends the process with exit code 0 half a second later,
// without answering the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/command.hpp"
#include "core/context.hpp"
#include "result/result.hpp"
#include "updater/signed_fetch_error.hpp"
#include "updater/swap_script.hpp"
#include "updater/update_records.hpp"

namespace zorvanel::updater {

inline constexpr std::string_view kWriteProbeName = ".zorv-write-probe";
inline constexpr std::uint64_t kPackageSizeCap = 314'572'800;  // 300 MiB; a package of this size is accepted
inline constexpr std::uint64_t kProgressStep = 262'144;        // 256 KiB between progress events
inline constexpr std::uint64_t kMinimumBuffer = 1'048'576;     // 1 MiB reserved at least

// The steps of an installation that a test replaces.
struct InstallOptions {
  std::uint64_t size_cap = kPackageSizeCap;
  SwapTiming swap;
  std::chrono::milliseconds exit_delay{500};
  // Ends the process with the code. Unset: at once, without closing windows or stopping
  // tasks (standard output is flushed first).
  std::function<void(int)> exit_process;
};

// True when a file can be created in `folder` (".zorv-write-probe", removed again).
bool dir_is_writable(const std::filesystem::path& folder);

// The text shown when the executable's folder cannot be written: three lines naming the
// feed's version and the launcher server.
std::string manual_update_text(std::string_view version, std::string_view launcher_base_url);

// Everything up to and including the staged file; answers its full path. Blocks on the
// network and the disk: call it on the blocking pool.
Result<std::filesystem::path, SignedFetchError> download_and_stage_update_now(const Context& ctx,
                                                                              const UpdateInfo& page_info,
                                                                              const InstallOptions& options = {});

asio::awaitable<Result<std::filesystem::path, SignedFetchError>> download_and_stage_update(
    Context& ctx, const UpdateInfo& page_info, const InstallOptions& options = {});

// "install_update" {info} -> no answer on success (the process ends).
asio::awaitable<CommandOutcome> install_update_command(CommandCall& call);
// The same body with replaced steps.
CommandBody make_install_update_command(InstallOptions options);

}  // namespace zorvanel::updater
