// The Windows pieces the self-updater's hand-over relies on, under Wine: the system's
// cmd.exe as the swap script's interpreter, and a script started the way the updater
// starts "swap.bat" (`cmd.exe /d /c .\swap.bat`, the script's folder as working folder,
// standard streams on the null device) in a folder whose name cmd.exe would otherwise
// read as syntax.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/process.hpp"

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
  const stdfs::path folder = stdfs::temp_directory_path() /
                             ("zorvanel swap & (1) 100%PATH% " + std::to_string(GetCurrentProcessId()));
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

}  // namespace
}  // namespace zorvanel::platform
