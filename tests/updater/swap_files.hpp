// Files of a swap in tests: a stand-in executable (a shell script that leaves a mark when
// it starts), reading a file whole, and waiting for the mark of a program the swap script
// started in its background.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/fs.hpp"

namespace zorvanel::test {

// A program that writes `marker` to "started.txt" in its working folder.
inline std::string marking_program(std::string_view marker) {
  return "#!/bin/sh\necho " + std::string(marker) + " > started.txt\n";
}

inline void write_program(const std::filesystem::path& p, std::string_view marker) {
  std::ofstream(p, std::ios::binary) << marking_program(marker);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

inline std::string read_whole(const std::filesystem::path& p) {
  auto text = fs::read_text_file(p);
  return text ? *text : std::string("<missing>");
}

// False when the file has not appeared within a generous guard time.
inline bool wait_for_file(const std::filesystem::path& p) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zorvanel::test
