// What the log panel benchmarks' shells share: the lines they send, the answers of the
// main page's start sequence and the process's CPU time.
#pragma once

#include <sys/resource.h>

#include <array>
#include <string>

namespace zorvanel::bench {

// What a game start writes, mostly the game's info lines; line i is kLines[i % size] + " #i".
inline constexpr std::array<const char*, 10> kLines = {
    "[mc] [12:00:00] [Render thread/INFO] [minecraft/Minecraft]: Backend library: LWJGL version 3.3.3",
    "[mc] [12:00:00] [Worker-Main-3/INFO] [create/Create]: Registered 1214 contraption blocks",
    "[mc] [12:00:01] [Render thread/WARN] [minecraft/ModelManager]: Missing textures in model create:item/wrench",
    "[mc] [12:00:01] [Server thread/INFO] [minecraft/MinecraftServer]: Preparing spawn area: 84%",
    "[mc] [12:00:01] [Render thread/ERROR] [minecraft/TextureManager]: Failed to load texture zorv:gui/panel.png",
    "[launcher] Синхронизация модов 45/99",
    "[mc] [12:00:02] [Render thread/ERROR] [x/AnimationMetadata]: Unable to parse animation: create:block/belt",
    "[neoforge] bundle 1048576 bytes extracted into libraries",
    "\tat net.minecraft.client.Minecraft.run(Minecraft.java:812)",
    "[mc] [12:00:02] [Server thread/DEBUG] [neoforge/EventBus]: Dispatched 12 events to 3 listeners",
};

inline std::string line(long i) { return std::string(kLines[i % kLines.size()]) + " #" + std::to_string(i); }

// Answers of the start sequence's commands: a supported system, no paths (so no channel
// notice takes height from the log panel), a signed-in player and no update. nullptr for
// any other command; `ok` false for an error answer.
inline const char* start_answer(const std::string& command, bool& ok) {
  ok = true;
  if (command == "check_windows_supported") return R"j({"supported":true,"version":"Linux (bench)"})j";
  if (command == "get_profile")
    return R"j({"username":"bench","uuid":"0f4c1b0e-0000-4000-8000-000000000001","pubkey_b64":"AAAA","server":"bench.invalid","registered_at":1700000000})j";
  if (command == "check_for_update")
    return R"j({"available":false,"current_version":"0.2.69","latest_version":"0.2.69","notes":"","url":"","sig":"","changelog":[]})j";
  ok = false;
  if (command == "get_paths") return R"j("bench: no paths")j";
  return nullptr;
}

// The process's CPU time so far (every thread's, user and system), in ms.
inline double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace zorvanel::bench
