// Paths from UTF-8 text and back on Windows, where a path is UTF-16 and a path made from a
// narrow string (or read by string()) goes through the ANSI code page instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace zorvanel {
namespace {

TEST(PathText, CyrillicSpacesAndEmojiAreTheirUtf16Names) {
  struct Case {
    std::string text;
    std::wstring native;
  };
  const Case cases[] = {
      {"мод.jar", L"мод.jar"},
      {"Мир приключений 1.2.jar", L"Мир приключений 1.2.jar"},
      {"config\\ёлка 🎄.toml", L"config\\ёлка \U0001F384.toml"},  // a surrogate pair
      {"C:\\Users\\Пользователь\\AppData\\Roaming", L"C:\\Users\\Пользователь\\AppData\\Roaming"},
      {"plain.jar", L"plain.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::filesystem::path p = path_from_text(c.text);
    EXPECT_EQ(p.native(), c.native);
    EXPECT_EQ(path_to_text(p), c.text);
  }
  EXPECT_EQ(path_to_text(path_from_text("config/Мой мир/параметры мира.toml").filename()), "параметры мира.toml");
}

// A wide name cannot hold ill-formed UTF-8 nor UTF-8 an unpaired surrogate: each becomes U+FFFD.
TEST(PathText, WhatCannotBeANameBecomesTheReplacementCharacter) {
  EXPECT_EQ(path_from_text("a\xFF\xD0 b\xE2\x82").native(), L"a\uFFFD\uFFFD b\uFFFD");
  EXPECT_EQ(path_to_text(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'b'})),
            "a\xEF\xBF\xBD"
            "b");
}

// A file made by its text is listed under that text; a path made from the same narrow string
// names another file whenever the ANSI code page is not UTF-8 (the fault the helpers prevent).
TEST(PathText, AFileMadeFromTextIsListedUnderItsText) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / path_from_text("zorvanel путь " + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string name = "мод с пробелом 🎄.jar";
  std::ofstream(dir / path_from_text(name), std::ios::binary) << "jar";
  std::vector<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(dir)) listed.push_back(path_to_text(e.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  if (GetACP() != CP_UTF8) {
    EXPECT_NE(std::filesystem::path(name), path_from_text(name));
    EXPECT_FALSE(std::filesystem::exists(dir / std::filesystem::path(name)));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorvanel
