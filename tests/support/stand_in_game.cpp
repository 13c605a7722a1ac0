#include "support/stand_in_game.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <mutex>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace zorvanel::test {
namespace {

namespace stdfs = std::filesystem;

#ifndef _WIN32
const stdfs::path kSourceRoot = stdfs::path(__FILE__).parent_path() / "standin";
const stdfs::path kSource = kSourceRoot / "zorvanel" / "standin" / "Game.java";

// Returns true only when the tool starts and exits with code 0; any other outcome also records a
// test failure.
bool run_tool(const std::string& tool, std::vector<std::string> args) {
  auto child = platform::start_process(
      {.program = tool, .args = std::move(args), .working_dir = {}, .env_overrides = {}, .pipe_output = false});
  if (!child) {
    ADD_FAILURE() << tool << ": " << child.error();
    return false;
  }
  const auto code = (*child)->wait();
  if (code != 0) ADD_FAILURE() << tool << " failed";
  return code == 0;
}

std::string build_jar() {
  auto source = fs::read_text_file(kSource);
  if (!source) {
    ADD_FAILURE() << "stand-in source: " << source.error();
    return {};
  }
  // Sixteen hex digits are the first 8 bytes of the digest, so a changed source gets a folder of
  // its own and an older jar is never reused for it.
  const std::string tag = encoding::hex_encode(crypto::sha256(*source)).substr(0, 16);
  const stdfs::path dir = stdfs::temp_directory_path() / ("zorvanel-standin-" + tag);
  const stdfs::path jar = dir / "standin.jar";
  // A jar left by an earlier run or by another process is returned without building.
  if (auto bytes = fs::read_text_file(jar)) return *bytes;

  std::array<std::uint8_t, 8> random{};
  platform::system_random(random);
  // A random work folder keeps processes that build at the same time from writing into each
  // other's classes.
  const stdfs::path work = stdfs::temp_directory_path() / ("zorvanel-standin-build-" + encoding::hex_encode(random));
  stdfs::create_directories(work / "classes");
  std::string bytes;
  if (run_tool("javac", {"-d", (work / "classes").string(), kSource.string()}) &&
      run_tool("jar",
               {"--create", "--file", (work / "standin.jar").string(), "-C", (work / "classes").string(), "."})) {
    std::error_code ec;
    // The error is not checked here: if the folder cannot be made, the rename below fails and sets
    // `ec`.
    stdfs::create_directories(dir, ec);
    // Several processes may build at once: each renames its own jar into place.
    stdfs::rename(work / "standin.jar", jar, ec);
    // When the rename failed, the jar is read from the work folder before that folder is removed,
    // so this call still gets the bytes.
    if (auto built = fs::read_text_file(ec ? work / "standin.jar" : jar)) bytes = *built;
  }
  std::error_code ignored;
  stdfs::remove_all(work, ignored);
  if (bytes.empty()) ADD_FAILURE() << "could not build the stand-in game";
  return bytes;
}
#endif

}  // namespace

std::string stand_in_game_jar() {
#ifdef _WIN32
  return "stand-in of the game's jar: zorvanel/standin/Game.class\n";
#else
  static std::mutex mu;
  static std::string jar;
  std::lock_guard lock(mu);
  // The mutex keeps two test threads of one process from building at once.
  if (jar.empty()) jar = build_jar();
  return jar;
#endif
}

std::string stand_in_java_exe() {
  static std::mutex mu;
  static std::string exe;
  std::lock_guard lock(mu);
  if (exe.empty()) {
    auto here = platform::executable_path();
    // An unknown executable path leaves an empty path, whose read fails and ends in the failure
    // below.
    const stdfs::path file = here ? here->parent_path() / std::string(kStandInJavaFile) : stdfs::path();
    if (auto bytes = fs::read_text_file(file)) exe = std::move(*bytes);
    if (exe.empty()) ADD_FAILURE() << "no stand-in java.exe at " << path_to_text(file);
  }
  return exe;
}

}  // namespace zorvanel::test
