// The Windows form of the game's runtime rules, run under Wine.
#include "platform/game_runtime.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace zorvanel::platform {
namespace {

TEST(GameRuntime, WindowsForm) {
  EXPECT_EQ(game_runtime_form().system, GameSystem::Windows);
  EXPECT_EQ(game_runtime_form().java_executable, "java.exe");
  EXPECT_EQ(game_runtime_form().os_name, "windows");
  // A quoted segment keeps its semicolon and loses its quotes: `C:\a;"C:\b;c"` splits at the bare
  // semicolon only, giving `C:\a` and `C:\b;c`.
  EXPECT_EQ(split_search_path(R"(C:\a;"C:\b;c")"), (std::vector<std::string>{"C:\\a", "C:\\b;c"}));
}

TEST(GameRuntime, EnvironmentVariables) {
  // The value is set through the wide call and must come back as the same Cyrillic text.
  SetEnvironmentVariableW(L"ZORVANEL_TEST_VALUE", L"C:\\Программы");
  EXPECT_EQ(environment_variable("ZORVANEL_TEST_VALUE"), "C:\\Программы");
  const std::wstring long_value(5000, L'x');
  SetEnvironmentVariableW(L"ZORVANEL_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(environment_variable("ZORVANEL_TEST_VALUE"), std::string(5000, 'x'));
  // A null value deletes the variable, so the lookup must report it as absent.
  SetEnvironmentVariableW(L"ZORVANEL_TEST_VALUE", nullptr);
  EXPECT_EQ(environment_variable("ZORVANEL_TEST_VALUE"), std::nullopt);
}

TEST(GameRuntime, InstallFoldersFollowProgramFiles) {
  // With the other two program folder variables deleted, only `C:\PF` can root the five folders
  // checked below.
  SetEnvironmentVariableW(L"ProgramFiles", L"C:\\PF");
  SetEnvironmentVariableW(L"ProgramFiles(x86)", nullptr);
  SetEnvironmentVariableW(L"ProgramW6432", nullptr);
  const auto folders = java_install_folders();
  ASSERT_EQ(folders.size(), 5u);
  EXPECT_EQ(folders.front(), std::filesystem::path(L"C:\\PF\\Eclipse Adoptium"));
  EXPECT_EQ(folders.back(), std::filesystem::path(L"C:\\PF\\Semeru"));
}

}  // namespace
}  // namespace zorvanel::platform
