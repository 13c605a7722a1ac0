// The Windows pieces the self-updater's hand-over relies on, under Wine: the system's
// cmd.exe as the swap script's interpreter, and a script started the way the updater
// starts "swap.bat" (`cmd.exe /d /c .\swap.bat`, the script's folder as working folder,
// standard streams on the null device) in a folder whose name cmd.exe would otherwise
// read as syntax; and the swap's renames of a running executable.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace zorvanel::platform {
namespace {

namespace stdfs = std::filesystem;

TEST(SelfUpdateHost, BatchScriptsRunByTheSystemsCmd) {
  const SelfUpdateHost host = self_update_host();
  EXPECT_EQ(host.package_key, "windows-x86_64");
  EXPECT_TRUE(host.takes_top_level_package);
  EXPECT_EQ(host.script_kind, SwapScriptKind::WindowsBatch);
  EXPECT_TRUE(host.interpreter.is_absolute()) << host.interpreter.string();
  EXPECT_EQ(host.interpreter.filename(), "cmd.exe");
  EXPECT_TRUE(stdfs::exists(host.interpreter)) << host.interpreter.string();
}

TEST(SelfUpdateHost, TheSwapCommandLineCarriesNoFolderName) {
  const stdfs::path folder =
      stdfs::temp_directory_path() / ("zorvanel swap & (1) 100%PATH% " + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  stdfs::remove_all(folder, ec);
  stdfs::create_directories(folder);
  std::ofstream(folder / "swap.bat", std::ios::binary) << "@echo off\r\necho ran> marker.txt\r\n";

  ProcessSpec spec;
  spec.program = self_update_host().interpreter;
  spec.args = {"/d", "/c", ".\\swap.bat"};
  spec.working_dir = folder;
  spec.pipe_output = false;
  spec.own_session = true;
  auto child = start_process(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  std::ifstream marker(folder / "marker.txt");
  std::string text;
  std::getline(marker, text);
  EXPECT_EQ(text, "ran");
  marker.close();
  // The ended interpreter's hold on its working folder may outlast its exit briefly.
  stdfs::remove_all(folder, ec);
}

// The last bytes of a file: which of the two copies of the executable it is.
std::string file_tail(const stdfs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::streamoff>(in.tellg());
  in.seekg(size - static_cast<std::streamoff>(n));
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  return out;
}

constexpr std::string_view kNewRelease = "new release";

TEST(SelfUpdateHost, TheRunningExecutableMovesAsideAndTheNewOneTakesItsName) {
  // A launcher that is still running when the swap script renames it (it has not ended
  // yet, or is slow to end): Windows lets a running program's file be renamed, never
  // overwritten or deleted, which is why the script moves it aside instead.
  const stdfs::path folder =
      stdfs::temp_directory_path() / windows_form::widen("Лаунчер Зорванел " + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  stdfs::remove_all(folder, ec);
  stdfs::create_directories(folder);
  const stdfs::path exe = folder / L"Zorvanel Launcher.exe";
  const stdfs::path staged = folder / L"pending-launcher.exe";
  stdfs::copy_file(*executable_path(), exe);
  stdfs::copy_file(*executable_path(), staged);
  std::ofstream(staged, std::ios::binary | std::ios::app) << kNewRelease;  // data after the image: still runs
  const auto old_size = stdfs::file_size(exe);

  ProcessSpec running_spec;
  running_spec.program = exe;
  running_spec.args = {"--sleep"};
  auto running = start_process(running_spec);
  ASSERT_TRUE(running.ok()) << running.error();
  ChildProcess& old_launcher = **running;
  std::string said;
  char b[16];
  for (std::ptrdiff_t n; said.size() < 7 && (n = old_launcher.read_stdout(b, sizeof b)) > 0;) {
    said.append(b, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(said, "asleep\n");
  EXPECT_FALSE(DeleteFileW(exe.c_str()));

  // The script's two steps, as it runs them: by file name, in the executable's folder.
  std::ofstream(folder / L"swap.bat", std::ios::binary)
      << "@echo off\r\n"
         "ren \"Zorvanel Launcher.exe\" \"Zorvanel Launcher.exe.old\"\r\n"
         "if errorlevel 1 exit /b 1\r\n"
         "move /Y \"pending-launcher.exe\" \"Zorvanel Launcher.exe\" > nul\r\n"
         "if errorlevel 1 exit /b 2\r\n";
  ProcessSpec swap;
  swap.program = self_update_host().interpreter;
  swap.args = {"/d", "/c", ".\\swap.bat"};
  swap.working_dir = folder;
  swap.pipe_output = false;
  auto script = start_process(swap);
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_EQ((*script)->wait(), 0);

  EXPECT_EQ(old_launcher.try_wait(), ChildState::running());
  EXPECT_EQ(stdfs::file_size(exe), old_size + kNewRelease.size());
  EXPECT_EQ(file_tail(exe, kNewRelease.size()), kNewRelease);
  EXPECT_EQ(stdfs::file_size(folder / L"Zorvanel Launcher.exe.old"), old_size);
  EXPECT_FALSE(stdfs::exists(staged));

  // The new executable starts under the old name.
  ProcessSpec fresh;
  fresh.program = exe;
  fresh.args = {"--echo-args", "обновлён"};
  auto started = start_process(fresh);
  ASSERT_TRUE(started.ok()) << started.error();
  std::string echoed;
  for (std::ptrdiff_t n; (n = (*started)->read_stdout(b, sizeof b)) > 0;) echoed.append(b, static_cast<std::size_t>(n));
  EXPECT_EQ(echoed, "[обновлён]");
  EXPECT_EQ((*started)->wait(), 0);

  // Once the old launcher has ended, the next swap can delete its file.
  old_launcher.kill();
  EXPECT_EQ(old_launcher.wait(), 1);
  EXPECT_TRUE(DeleteFileW((folder / L"Zorvanel Launcher.exe.old").c_str()));
  stdfs::remove_all(folder, ec);
}

}  // namespace
}  // namespace zorvanel::platform
