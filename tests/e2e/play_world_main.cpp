// The faked world of the end-to-end Play test as a process of its own: the game server
// (with a stand-in chat and a stand-in Telegram) and the launcher server with the stable
// channel's signed manifest, its mirror and the stand-in game, on 127.0.0.1. Writes what
// the test launcher needs to the file named by its argument, prints "ready", and serves
// until its standard input ends.
//
//   zorvanel_e2e_play_world <world file> [--game-seconds N] [--accounts FILE]
//                           [--telegram FILE] [--tunnel] [--windows-java JAVA_EXE]
//
// By default the stand-in game runs until the file "stop" appears in its game folder.
// With --game-seconds it plays N seconds and ends by itself. With --accounts the players
// registered are kept in FILE (user name -> device key) and known again at the next start,
// with --telegram their Telegram links (Telegram name -> user name). A Telegram sign-in or
// link is confirmed on the pages of support's stand-in Telegram (stand_in_telegram.hpp),
// plain http on 127.0.0.1, which the start replies name; the chat tells of a new link.
// With --tunnel the manifest asks for the local TLS tunnel to the game server's game port
// (support/fake_game_port.hpp), and the game joins it through the tunnel and says hello.
// With --windows-java a launcher on Windows (under Wine) can play too: the manifest offers it
// a Java runtime whose java.exe is the file given, the stand-in java.exe of the Windows
// build (support/windows/stand_in_java.cpp), which plays the game there.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/fs.hpp"
#include "stand_in_chat.hpp"
#include "stand_in_telegram.hpp"
#include "support/play_servers.hpp"
#include "support/test_pki.hpp"

namespace {

struct Options {
  std::string world_file;
  int game_seconds = 0;
  std::string accounts_file;
  std::string telegram_file;
  bool tunnel = false;
  std::string windows_java;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--game-seconds" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 3600) return std::nullopt;
      o.game_seconds = static_cast<int>(n);
    } else if (arg == "--accounts" && i + 1 < argc) {
      o.accounts_file = argv[++i];
    } else if (arg == "--telegram" && i + 1 < argc) {
      o.telegram_file = argv[++i];
    } else if (arg == "--tunnel") {
      o.tunnel = true;
    } else if (arg == "--windows-java" && i + 1 < argc) {
      o.windows_java = argv[++i];
    } else if (o.world_file.empty() && !arg.starts_with("--")) {
      o.world_file = arg;
    } else {
      return std::nullopt;
    }
  }
  if (o.world_file.empty()) return std::nullopt;
  return o;
}

// The object of texts kept in `file`: none when it is not given, missing or unreadable.
std::map<std::string, std::string> read_names(const std::string& file) {
  std::map<std::string, std::string> names;
  if (file.empty()) return names;
  auto text = zorvanel::fs::read_text_file(file);
  if (!text) return names;
  const auto known = nlohmann::json::parse(*text, nullptr, false);
  if (!known.is_object()) return names;
  for (const auto& [name, value] : known.items()) {
    if (value.is_string()) names[name] = value.get<std::string>();
  }
  return names;
}

void write_names(const std::string& file, const std::map<std::string, std::string, std::less<>>& names) {
  if (auto written = zorvanel::fs::write_file_atomic(file, nlohmann::json(names).dump(2)); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), written.error().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s <world file> [--game-seconds N] [--accounts FILE] [--telegram FILE] [--tunnel]"
                 " [--windows-java JAVA_EXE]\n",
                 argv[0]);
    return 2;
  }
  using namespace zorvanel;
  test::PlayServers servers;
  test::StandInChat chat(servers.env.api);
  servers.publish_game();
  test::ManifestSpec manifest = servers.game_manifest();
  if (options->game_seconds > 0) manifest.jvm_args = {"-Dstandin.playSeconds=" + std::to_string(options->game_seconds)};
  if (options->tunnel) {
    manifest.tls = servers.game_port().tunnel();
    manifest.jvm_args.push_back("-Dstandin.join=true");
  }
  if (!options->windows_java.empty()) {
    auto java = fs::read_text_file(options->windows_java);
    if (!java || java->empty()) {
      std::fprintf(stderr, "cannot read %s\n", options->windows_java.c_str());
      return 1;
    }
    manifest.java_url_win = servers.mirror.java_archive_of(
        test::windows_runtime_files(std::move(*java), test::kGameJavaVersion), &manifest.java_sha256_win);
  }
  servers.publish(manifest);

  if (!options->accounts_file.empty()) {
    for (const auto& [name, key] : read_names(options->accounts_file)) servers.game.add_account(name, key);
    servers.game.on_accounts_changed(
        [file = options->accounts_file](const test::FakeGameServer::Accounts& all) { write_names(file, all); });
  }
  test::StandInTelegram telegram(servers.game);
  if (telegram.base_url().empty()) std::fprintf(stderr, "the stand-in Telegram found no port: its pages are off\n");
  for (const auto& [name, user] : read_names(options->telegram_file)) servers.game.add_telegram_link(name, user);
  servers.game.on_telegram_linked(
      [&chat, file = options->telegram_file](const std::string& user, const std::string& name,
                                             const test::FakeGameServer::TelegramLinks& all) {
        chat.announce(user + " привязал Telegram @" + name);
        if (!file.empty()) write_names(file, all);
      });

  const BuildSettings& s = servers.env.context.settings;
  const MirroredHosts& h = s.mirrored_hosts;
  const nlohmann::json world = {
      {"api_base_url", s.api_base_url},
      {"launcher_base_url", s.launcher_base_url},
      {"signing_public_key", s.signing_public_key},
      {"launcher_hmac_key", encoding::hex_encode(std::string(s.launcher_hmac_key.begin(), s.launcher_hmac_key.end()))},
      {"ca_pem", servers.env.context.extra_ca_pem},
      {"mirrored_hosts",
       {{"neoforge_maven", h.neoforge_maven},
        {"version_meta", h.version_meta},
        {"game_data", h.game_data},
        {"libraries", h.libraries},
        {"launcher_meta", h.launcher_meta},
        {"assets", h.assets}}},
  };
  if (auto written = fs::write_file_atomic(options->world_file, world.dump(2)); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", options->world_file.c_str(), written.error().c_str());
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  // Open chat streams end here, while the chat they belong to is still there.
  servers.env.api.stop();
  return 0;
}
