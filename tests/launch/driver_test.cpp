// The game preparation driver against the faked world, starting the stand-in game for
// real.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/http_clients.hpp"
#include "core/settings.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "launch/detail/driver.hpp"
#include "launch/detail/game_settings.hpp"
#include "launch/detail/ticket_file.hpp"
#include "manifest/manifest.hpp"
#include "play_world.hpp"

namespace zorvanel::launch {
namespace {

using namespace std::chrono_literals;
using test::Step;

// Polls `done` until it holds; false when the guard ran out.
template <class F>
bool eventually(F done, std::chrono::seconds guard = 30s) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Driver : public ::testing::Test {
 protected:
  Driver() {
    world.sign_in();
    world.publish_game();
    session.nickname = "Steve";
    session.session_token = "ticket-at-start";
  }

  manifest::Manifest manifest_of(const test::ManifestSpec& spec) {
    auto m = manifest::parse_manifest(test::manifest_json(spec));
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? *m : manifest::Manifest{};
  }
  Status launch(const manifest::Manifest& m) {
    std::error_code ignored;  // the game folder may be something else in a failure test
    std::filesystem::remove(world.paths().game_dir / "stop", ignored);
    LaunchTimings timings;
    timings.ticket_refresh_period = 50ms;
    return world.runtime.block_on(
        launch_game(world.ctx(), world.paths(), m, session, jei_sync::PullOutcome::NoneYet, timings));
  }
  void change_settings(const std::function<void(Settings&)>& change) {
    ASSERT_TRUE(update_settings(world.data_dir(), change).ok());
  }
  // Ends the running stand-in and waits for the watcher's report.
  void end_game(std::size_t exits_before = 0) {
    world.stop_game();
    ASSERT_TRUE(world.shell().wait_for_events_named("mc-exited", exits_before + 1));
  }
  bool logged(std::string_view text) { return !world.logs.containing(text).empty(); }

  test::PlayWorld world;
  api_client::Session session;
};

TEST_F(Driver, AFreshFolderIsPreparedAndTheGameRunsUntilItEnds) {
  // The refresh may rewrite the ticket file only once the game has read it: its first
  // call waits until the game's line about the ticket has come, however slowly the game
  // starts.
  world.game.hold_until_released("POST", "/api/auth/challenge");
  const manifest::Manifest m = manifest_of(world.game_manifest());
  Status launched = launch(m);
  ASSERT_TRUE(launched.ok()) << launched.error();

  std::vector<Step> expected = {
      {"java", 91.0f, "Подготовка Java…"},
      {"neoforge", 92.0f, "Подготовка NeoForge…"},
      {"neoforge", 92.5f, "Скачиваю NeoForge bundle (~70 МБ)…"},
      {"neoforge", 95.0f, "Распаковка NeoForge…"},
      {"mc", 94.0f, "Загрузка MC 1.21.1 meta…"},
      {"mc", 95.0f, "Загрузка client.jar…"},
      {"libs", 96.0f, "Проверка библиотек…"},
      {"libs", 96.0f, "[vanilla] com.example:vanilla-lib:1.0"},
      {"libs", 96.0f, "[neoforge] zorvanel:standin:1.0"},
      {"assets", 97.0f, "Проверка ассетов…"},
      {"assets", 98.0f, "Ассеты 1/2"},
      {"spawn", 99.0f, "Запуск Minecraft…"},
  };
#ifdef _WIN32  // no Java installed: the manifest's runtime is downloaded
  expected.insert(expected.begin() + 1, Step{"java", 91.3f, "Скачиваю JRE 21 (~30 MB)…"});
#endif
  EXPECT_EQ(world.steps(), expected);
  auto lines = world.log_lines();
  const auto spawning = std::find(lines.begin(), lines.end(), "[launcher] spawning java + minecraft…");
  const auto running = std::find(lines.begin(), lines.end(), "[launcher] MC процесс запущен и работает.");
  ASSERT_NE(running, lines.end());
  EXPECT_LT(spawning, running);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("TLS") != l.npos; }), 0);
  EXPECT_EQ(world.logs.starting(log::Level::Info, "spawning minecraft").at(0).message, "spawning minecraft");

  // The game got the player, the server and the ticket (property and file), and its
  // output reaches the log panel from both streams.
  for (const char* line : {"[mc] player Steve", "[mc] join play.example.test:25565", "[mc] ticket matches file",
                           "[mc] stand-in warning line", "[mc] wrapped no"}) {
    EXPECT_TRUE(world.wait_for_line(line)) << line;
  }
  world.env.api.release();
  EXPECT_TRUE(world.wait_for_line("[mc] stand-in game in " + path_to_text(world.paths().game_dir)));
  EXPECT_EQ(servers_dat_bytes("play.example.test:25565"),
            fs::read_file(world.paths().game_dir / "servers.dat").value());
  EXPECT_TRUE(std::filesystem::exists(world.paths().game_dir / "options.txt"));

  // While it runs, the ticket is refreshed; when it ends, the watcher reports the exit
  // and the refresh stops.
  ASSERT_TRUE(world.env.api.wait_for_requests(2));
  const auto bookmarks = world.paths().game_dir / "config" / "jei" / "world";
  std::filesystem::create_directories(bookmarks);
  std::ofstream(bookmarks / "bookmarks.ini") << "minecraft:diamond";
  end_game();
  EXPECT_TRUE(world.has_line("[mc] exited with Some(0)"));
  EXPECT_EQ(world.shell().events_named("mc-exited").at(0).payload, "0");
  EXPECT_TRUE(eventually([&] { return logged("ticket-refresh stopped (mc exited)"); }));
  EXPECT_TRUE(eventually([&] { return logged("jei bookmarks pushed"); }));
  EXPECT_TRUE(world.game.refusals().empty());
  for (const auto& r : world.logs.records()) {
    EXPECT_EQ(r.message.find("ticket-at-start"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("ticket-Steve-"), std::string::npos) << r.message;
  }
}

TEST_F(Driver, AReadyFolderFetchesNothingAndTheSettingsShapeTheCommand) {
  const manifest::Manifest m = manifest_of(world.game_manifest());
  ASSERT_TRUE(launch(m).ok());
  end_game();

  world.shell().clear();
  const std::size_t fetched = world.mirror.server().requests().size();
  // A wrapper in front of java and the player's JVM arguments, split at white space.
  change_settings([](Settings& s) {
#ifdef _WIN32  // cmd.exe sets the variable and runs the rest of its command line: java and its arguments
    s.wrapper_command = "cmd.exe  /d /c set STANDIN_WRAPPED=yes&&";
#else
    s.wrapper_command = "env  STANDIN_WRAPPED=yes";
#endif
    s.extra_jvm_args = "-Dstandin.exitCode=3   -Dstandin.note=${game_directory}";
  });
  Status launched = launch(m);
  ASSERT_TRUE(launched.ok()) << launched.error();
  const std::vector<Step> expected = {
      {"java", 91.0f, "Подготовка Java…"},    {"libs", 96.0f, "Проверка библиотек…"},
      {"assets", 97.0f, "Проверка ассетов…"}, {"assets", 99.0f, "Ассеты уже в кеше"},
      {"spawn", 99.0f, "Запуск Minecraft…"},
  };
  EXPECT_EQ(world.steps(), expected);
  EXPECT_EQ(world.mirror.server().requests().size(), fetched);
  EXPECT_TRUE(world.wait_for_line("[mc] wrapped yes"));
  EXPECT_TRUE(world.wait_for_line("[mc] note " + path_to_text(world.paths().game_dir)));
  end_game();
  EXPECT_TRUE(world.has_line("[mc] exited with Some(3)"));
  EXPECT_EQ(world.shell().events_named("mc-exited").at(0).payload, "3");
}

TEST_F(Driver, AGameThatEndsInItsFirstSecondsFailsTheLaunch) {
  // A wrapper that prints and ends at once, without starting java: with an exit code, or
  // (on Linux) ended by a signal, which leaves no code.
  struct Case {
    std::string wrapper;
    const char* code;
  };
#ifdef _WIN32  // (exit ignores the java command line after its code)
  const std::vector<Case> cases = {{"cmd.exe /d /c echo about to fail& echo bad config>&2& exit 1", "Some(1)"}};
#else
  const auto script = [&](const char* name, const char* end) {
    const auto path = world.data_dir() / name;
    test::write_executable(path, "#!/bin/sh\necho about to fail\necho bad config >&2\n" + std::string(end) + "\n");
    return path.string();
  };
  const std::vector<Case> cases = {{script("exits.sh", "exit 1"), "Some(1)"},
                                   {script("killed.sh", "kill -KILL $$"), "None"}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrapper);
    world.shell().clear();
    change_settings([&](Settings& s) { s.wrapper_command = c.wrapper; });
    Status launched = launch(manifest_of(world.game_manifest()));
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), "MC exited immediately, code " + std::string(c.code));

    const auto lines = world.log_lines();
    const auto message =
        std::find(lines.begin(), lines.end(),
                  "[launcher] MC завершился сразу (exit code: " + std::string(c.code) + "). Смотри строки [mc] выше.");
    ASSERT_NE(message, lines.end());
    EXPECT_EQ(message + 1, lines.end());
    // The game's last lines came before the message that points to them.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "[mc] about to fail"), message);
    EXPECT_LT(std::find(lines.begin(), lines.end(), "[mc] bad config"), message);
    EXPECT_FALSE(world.has_line("[launcher] MC процесс запущен и работает."));
    // Neither the watcher nor the refresh started.
    EXPECT_TRUE(world.shell().events_named("mc-exited").empty());
    EXPECT_TRUE(world.env.api.requests().empty());
  }
}

TEST_F(Driver, ALaunchThatCannotStartTheProgramFailsWithTheSystemsText) {
  change_settings([](Settings& s) { s.wrapper_command = "/nonexistent/wrapper --flag"; });
  Status launched = launch(manifest_of(world.game_manifest()));
  ASSERT_FALSE(launched.ok());
#ifdef _WIN32  // ERROR_PATH_NOT_FOUND, in the system's words
  EXPECT_TRUE(launched.error().ends_with(" (os error 3)")) << launched.error();
#else
  EXPECT_EQ(launched.error(), "No such file or directory (os error 2)");
#endif
  EXPECT_TRUE(world.has_line("[launcher] spawning java + minecraft…"));
  EXPECT_FALSE(world.has_line("[launcher] MC процесс запущен и работает."));
}

TEST_F(Driver, AStepThatFailsEndsTheLaunchWithItsText) {
  // The mirror no longer has the loader bundle.
  world.mirror.server().route("GET", world.mirror.bundle_path("21.1.77"), test::Reply{404, {}, "gone"});
  world.mirror.server().route("GET", world.mirror.bundle_path("21.1.77") + ".sha256", test::Reply{404, {}, ""});
  Status launched = launch(manifest_of(world.game_manifest()));
  ASSERT_FALSE(launched.ok());
  EXPECT_TRUE(launched.error().starts_with("NeoForge bundle GET status (")) << launched.error();
  EXPECT_EQ(world.steps().back().stage, "neoforge");
  EXPECT_FALSE(world.has_line("[launcher] spawning java + minecraft…"));
}

TEST_F(Driver, WithATunnelTheGameJoinsTheServerThroughItsLocalEnd) {
  // The game port behind the tunnel; the game connects to its quick-play address and says
  // hello there.
  test::ManifestSpec spec = world.game_manifest();
  spec.tls = world.game_port().tunnel();
  spec.jvm_args.push_back("-Dstandin.join=true");
  Status launched = launch(manifest_of(spec));
  ASSERT_TRUE(launched.ok()) << launched.error();
  // The local port is 25599 unless another tunnel holds it.
  const std::string prefix = "[launcher] TLS-туннель: 127.0.0.1:";
  const auto lines = world.log_lines();
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
  ASSERT_NE(line, lines.end());
  const std::string rest = line->substr(prefix.size());
  const std::string port = rest.substr(0, rest.find(' '));
  EXPECT_EQ(rest, port + " → 127.0.0.1:" + std::to_string(world.game_port().port()));
  EXPECT_TRUE(world.wait_for_line("[mc] join 127.0.0.1:" + port));
  EXPECT_TRUE(world.wait_for_line("[mc] server says: welcome Steve"));
  EXPECT_EQ(world.game_port().players(), std::vector<std::string>{"Steve"});
  EXPECT_EQ(servers_dat_bytes("127.0.0.1:" + port), fs::read_file(world.paths().game_dir / "servers.dat").value());
  end_game();
}

TEST_F(Driver, ATunnelThatCannotStartLeavesTheGameToJoinTheServerDirectly) {
  // The TLS library refuses the tunnel's settings (here: a trusted CA that is no
  // certificate). The HTTP clients keep the real one, so only the tunnel is hit.
  for (int i = 0; i < kHttpRoleCount; ++i) {
    const auto role = static_cast<HttpRole>(i);
    world.ctx().http_clients.preset(role, http_role_config(role, world.ctx().settings, world.ctx().extra_ca_pem));
  }
  world.ctx().extra_ca_pem = "not a certificate";

  test::ManifestSpec spec = world.game_manifest();
  spec.tls = test::TlsSpec{"tls.example.test", 25600, "verify.example.test"};
  Status launched = launch(manifest_of(spec));
  ASSERT_TRUE(launched.ok()) << launched.error();

  const auto warned = world.logs.starting(log::Level::Warn, "tls tunnel start failed, falling back to direct connect");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "zorvanel_launcher_lib::launch");
  EXPECT_TRUE(warned[0].message.starts_with(
      "tls tunnel start failed, falling back to direct connect e=\"tls settings: extra CA: "))
      << warned[0].message;
  EXPECT_TRUE(world.logs.containing("mc tls tunnel listening").empty());

  // The player is told, after the spawn step and before the game starts; no line claims a
  // tunnel.
  const auto lines = world.log_lines();
  const auto told =
      std::find(lines.begin(), lines.end(), "[launcher] TLS-туннель не поднялся — прямой коннект (без шифрования).");
  ASSERT_NE(told, lines.end());
  EXPECT_LT(std::find(lines.begin(), lines.end(), "[launcher] Запуск Minecraft…"), told);
  EXPECT_LT(told, std::find(lines.begin(), lines.end(), "[launcher] spawning java + minecraft…"));
  EXPECT_TRUE(
      std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("[launcher] TLS-туннель:"); }));

  // The game goes to the server's own address, neither to a local port nor to the TLS
  // endpoint, on its command line and in its server list.
  EXPECT_TRUE(world.wait_for_line("[mc] join play.example.test:25565"));
  EXPECT_EQ(servers_dat_bytes("play.example.test:25565"),
            fs::read_file(world.paths().game_dir / "servers.dat").value());
  EXPECT_TRUE(world.has_line("[launcher] MC процесс запущен и работает."));
  end_game();
}

TEST_F(Driver, AGameFolderThatCannotBeMadeEndsTheLaunchBeforeAnythingElse) {
  // A regular file where the game folder belongs.
  std::filesystem::create_directories(world.data_dir());
  std::ofstream(world.paths().game_dir) << "not a folder";
  Status launched = launch(manifest_of(world.game_manifest()));
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(world.steps().empty());
  EXPECT_TRUE(world.mirror.server().requests().empty());
}

}  // namespace
}  // namespace zorvanel::launch
