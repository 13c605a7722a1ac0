// Play from the page command to the running stand-in game, and the text of every step's
// failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "support/invoke_util.hpp"
#include "app/detail/dispatch.hpp"
#include "base/fs.hpp"
#include "support/tar_builder.hpp"
#include "jei_sync/jei_sync.hpp"
#include "launch/pipeline.hpp"
#include "launch/detail/ticket_file.hpp"
#include "play_world.hpp"

namespace zorvanel::launch {
namespace {

using test::Step;

TEST(Pipeline, PlayRunsFromTheCommandToTheRunningGame) {
  test::PlayWorld world;
  world.sign_in();
  world.publish_game();
  world.publish(world.game_manifest());

  auto handler = make_command_handler(world.ctx());
  auto answer = test::invoke(handler, "sync_and_launch");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json, "null");

  const auto steps = world.steps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0], (Step{"manifest", 0.0f, "Получаю манифест (stable)…"}));
  EXPECT_EQ(steps[1], (Step{"mods", 5.0f, "Sync модов (1 шт)"}));
  const auto auth = std::find(steps.begin(), steps.end(), Step{"auth", 90.0f, "Получаю join-ticket…"});
  const auto java = std::find(steps.begin(), steps.end(), Step{"java", 91.0f, "Подготовка Java…"});
  ASSERT_NE(auth, steps.end());
  EXPECT_EQ(auth + 1, java);
  // The bookmarks were asked for before the ticket; the store had none yet.
  EXPECT_EQ(world.logs.containing("no remote jei bookmarks yet").size(), 1u);
  const auto requests = world.env.api.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/jei-bookmarks/stable");
  EXPECT_EQ(requests[1].path, "/api/auth/challenge");
  EXPECT_EQ(steps.back(), (Step{"done", 100.0f, "Minecraft запущен"}));
  EXPECT_TRUE(world.has_line("[launcher] Minecraft запущен"));

  // The mod is in place, and the game runs with the ticket the server issued.
  EXPECT_EQ(fs::read_text_file(world.paths().game_dir / "mods" / "create.jar").value(), "create mod jar");
  EXPECT_EQ(world.api_requests_to("/api/auth/login"), 1u);
  EXPECT_TRUE(fs::read_text_file(ticket_file_path(world.paths().game_dir)).value().starts_with("ticket-Steve-"));
  EXPECT_TRUE(world.wait_for_line("[mc] ticket matches file"));
  world.stop_game();
  ASSERT_TRUE(world.shell().wait_for_events_named("mc-exited", 1));
  EXPECT_EQ(world.shell().events_named("mc-exited")[0].payload, "0");
}

// One way for Play to fail: how the world is set up, and what the page is told.
struct FailureCase {
  const char* what;
  // Runs before the manifest is published.
  std::function<void(test::PlayWorld&, test::ManifestSpec&)> setup;
  std::string error;  // the whole text, or its beginning when `prefix`
  bool prefix = false;
  // The last progress step's stage when not empty; "-": no progress at all.
  std::string last_stage;
};

TEST(Pipeline, EachStepFailsWithItsOwnText) {
  const auto challenge = [](int status, std::string body) {
    return [status, body](test::PlayWorld& w, test::ManifestSpec&) {
      w.game.script("POST", "/api/auth/challenge", {status, body});
    };
  };
  const FailureCase cases[] = {
      {"no data folder anywhere",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         w.box.set_executable(std::nullopt);
         w.box.set_roaming(std::nullopt);
       },
       "no data_dir available", false, "-"},
      {"a manifest signed with another key", [](test::PlayWorld&, test::ManifestSpec&) {},
       "manifest: manifest signature verification failed", false, "manifest"},
      {"a mod the server cannot deliver",
       [](test::PlayWorld& w, test::ManifestSpec& spec) {
         spec.mods.push_back(
             test::ModSpec{"gone.jar", w.env.launcher.url("/files/mods/gone.jar"), test::sha256_hex("x")});
       },
       "sync: ", true, ""},
      {"not signed in (and an empty mod list)",
       [](test::PlayWorld& w, test::ManifestSpec& spec) {
         spec.mods.clear();
         std::filesystem::remove(w.data_dir() / "profile.json");
       },
       "не авторизован — зарегистрируйся или войди", false, ""},
      {"a profile that cannot be read",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         std::filesystem::remove(w.data_dir() / "profile.json");
         std::filesystem::create_directories(w.data_dir() / "profile.json");
       },
       "io: ", true, ""},
      {"a profile that is not a profile",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         std::ofstream(w.data_dir() / "profile.json", std::ios::trunc) << "[1, 2";
       },
       "json: ", true, ""},
      {"a device key that cannot be read",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         std::filesystem::remove(w.data_dir() / "keystore.bin");
         std::filesystem::create_directories(w.data_dir() / "keystore.bin");
       },
       "io: ", true, ""},
      {"a challenge answer that is not JSON", challenge(200, "<html>"), "login: decoding: challenge: ", true, "auth"},
      {"a refused challenge", challenge(403, R"({"error":"banned"})"),
       R"(login: server status 403: {"error":"banned"})", false, "auth"},
      {"a refused login",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         w.game.script("POST", "/api/auth/login", {500, "down"});
       },
       "login: server status 500: down", false, "auth"},
      {"a game that cannot be prepared",
       [](test::PlayWorld& w, test::ManifestSpec&) {
         w.mirror.server().route("GET", w.mirror.bundle_path("21.1.77"), test::Reply{404, {}, "gone"});
       },
       "launch: NeoForge bundle GET status (", true, "neoforge"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::PlayWorld world;
    world.sign_in();
    world.publish_game();
    test::ManifestSpec spec = world.game_manifest();
    c.setup(world, spec);
    world.publish(spec);
    if (std::string_view(c.what) == "a manifest signed with another key") {
      world.launcher.publish(Channel::Stable, test::manifest_json(spec), world.launcher.sign("another body"));
    }

    Status done = world.runtime.block_on(run_launch_pipeline(world.ctx()));
    ASSERT_FALSE(done.ok());
    if (c.prefix) {
      EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    const auto steps = world.steps();
    if (c.last_stage == "-") {
      EXPECT_TRUE(steps.empty());
    } else if (!c.last_stage.empty()) {
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.back().stage, c.last_stage);
    }
    EXPECT_TRUE(std::none_of(steps.begin(), steps.end(), [](const Step& s) { return s.stage == "done"; }));
    if (std::string_view(c.what).starts_with("not signed in")) {
      ASSERT_GE(steps.size(), 2u);
      EXPECT_EQ(steps[1], (Step{"mods", 5.0f, "Sync модов (0 шт)"}));
    }
    // A join ticket is asked for only once the player is known to be signed in.
    if (c.last_stage != "auth" && c.last_stage != "neoforge") {
      EXPECT_EQ(world.api_requests_to("/api/auth/challenge"), 0u);
    }
  }
}

TEST(Pipeline, TheBookmarksArePushedAfterTheGameOnlyWhenThePullBeforeItWorked) {
  // What another computer pushed before this Play.
  const std::vector<std::uint8_t> tar = test::make_tar(
      {test::TarEntry::dir("./"), test::TarEntry::file("bookmarks.ini", "other computer")}, test::TarFilter::Gzip);
  const std::string other(tar.begin(), tar.end());
  const struct {
    const char* what;
    bool pull_fails;
    std::string record;  // the bookmark sync's last record, after the game
    bool replaced;       // whether the server's copy was replaced
  } cases[] = {
      {"pull answered 500", true, "jei push skipped: bookmarks were not pulled before the game", false},
      {"pull unpacked the server's copy", false, "jei bookmarks pushed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PlayWorld world;
    world.sign_in();
    world.publish_game();
    world.publish(world.game_manifest());
    world.game.set_bookmarks("Steve", "stable", other);
    if (c.pull_fails) world.game.script("GET", "/api/jei-bookmarks/stable", {500, "store down"});
    const std::filesystem::path bookmarks = jei_sync::jei_world_dir(world.paths().game_dir);
    std::filesystem::create_directories(bookmarks);
    std::ofstream(bookmarks / "local.ini") << "this computer";

    Status done = world.runtime.block_on(run_launch_pipeline(world.ctx()));
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_TRUE(world.wait_for_line("[mc] ticket matches file"));
    world.stop_game();
    ASSERT_TRUE(world.shell().wait_for_events_named("mc-exited", 1));
    // Every record of the push, and none of the pull, speaks of the push.
    ASSERT_TRUE(world.logs.wait_for("push"));
    const auto push_records = world.logs.containing("push");
    ASSERT_EQ(push_records.size(), 1u);
    EXPECT_EQ(push_records[0].message, c.record);

    const std::optional<std::string> stored = world.game.bookmarks("Steve", "stable");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored != other, c.replaced);
    std::size_t puts = 0;
    for (const auto& r : world.env.api.requests()) puts += r.method == "PUT";
    EXPECT_EQ(puts, c.replaced ? 1u : 0u);
  }
}

// The page's answers to commands sent without waiting for them, in the order they came.
class Answers {
 public:
  Invocation play() {
    Invocation inv;
    inv.command = "sync_and_launch";
    inv.args_json = "{}";
    inv.window_label = "main";
    inv.respond = [this](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, std::move(json)});
      changed_.notify_all();
    };
    return inv;
  }
  // Waits until `n` answers have come (guard time-out); the answers so far.
  std::vector<test::Answer> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.size() >= n; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<test::Answer> answers_;
};

std::string error_text(const test::Answer& answer) {
  const auto json = nlohmann::json::parse(answer.json, nullptr, false);
  return json.is_string() ? json.get<std::string>() : answer.json;
}

// Two Plays sent by the page in one turn: one runs to the running game, the other is
// refused at once with its text and touches nothing (no manifest, no step, no request).
// Once Play has answered, Play is taken again, also while the game it started runs.
TEST(Pipeline, ASecondPlayWhileOneRunsIsRefusedAndTouchesNothing) {
  test::PlayWorld world;
  world.sign_in();
  world.publish_game();
  world.publish(world.game_manifest());
  world.game.hold_until_released("POST", "/api/auth/challenge");
  auto handler = make_command_handler(world.ctx());
  Answers answers;
  ASSERT_TRUE(handler(answers.play()));
  ASSERT_TRUE(handler(answers.play()));

  const auto refused = answers.wait_for(1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].ok);
  EXPECT_EQ(error_text(refused[0]), std::string(kPlayAlreadyRunningText));
  ASSERT_TRUE(world.env.api.wait_for_requests(2));  // the one Play waits for its challenge
  const auto steps = world.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), Step{"manifest", 0.0f, "Получаю манифест (stable)…"}), 1);
  std::size_t manifests = 0;
  for (const auto& r : world.env.launcher.requests())
    manifests += r.path.starts_with("/modpacks/") && !r.path.ends_with(".sig");
  EXPECT_EQ(manifests, 1u);

  world.env.api.release();
  const auto both = answers.wait_for(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[1].ok) << both[1].json;
  EXPECT_EQ(both[1].json, "null");
  ASSERT_TRUE(world.wait_for_line("[mc] ticket matches file"));

  // The game runs on; another Play goes through its steps (here up to the sign-in check).
  std::filesystem::remove(world.data_dir() / "profile.json");
  Status again = world.runtime.block_on(run_launch_pipeline(world.ctx()));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::string(kNotSignedInText));
  world.stop_game();
  ASSERT_TRUE(world.shell().wait_for_events_named("mc-exited", 1));
}

TEST(Pipeline, ThePlayerWhoIsNotSignedInStillGetsTheSyncedFolder) {
  test::PlayWorld world;
  world.sign_in(false);
  world.publish(world.game_manifest());
  Status done = world.runtime.block_on(run_launch_pipeline(world.ctx()));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), std::string(kNotSignedInText));
  EXPECT_EQ(fs::read_text_file(world.paths().game_dir / "mods" / "create.jar").value(), "create mod jar");
  EXPECT_TRUE(world.env.api.requests().empty());
}

}  // namespace
}  // namespace zorvanel::launch
