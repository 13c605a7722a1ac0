/*
 * Builds the test world for one Play on top of the faked servers. The constructor saves settings
 * into the sandboxed data folder. sign_in loads or creates the signing key, registers its public
 * half with the fake game server and can also save a profile. stop_game asks a running game to end
 * by writing a "stop" file into the game folder, and the destructor calls it before it shuts down
 * the run time. The remaining helpers read what the recording shell and the fake API server have
 * recorded.
 */
#include "play_world.hpp"

#include <fstream>

#include "core/settings.hpp"
#include "keystore/keystore.hpp"

namespace zorvanel::test {

PlayWorld::PlayWorld() {
  // The smallest fixed heap, so that the many stand-in games of a test run stay small.
  Settings settings;
  settings.migrated_default_stable = true;
  settings.max_heap_mb = 1024;
  // EXPECT rather than ASSERT, so a failed save is reported but the world is still built.
  EXPECT_TRUE(save_settings(data_dir(), settings).ok());
}

PlayWorld::~PlayWorld() {
  // A game still running is told to end, so that no stand-in outlives the test.
  stop_game();
  // runtime refers to env.runtime, which is shut down here while the base's servers still exist.
  runtime.shutdown();
}

void PlayWorld::sign_in(bool with_profile) {
  auto key = keystore::load_or_create_signing_key(ctx(), data_dir());
  // An ASSERT in this void helper returns only from sign_in, not from the calling test.
  ASSERT_TRUE(key.ok()) << key.error().display();
  game.add_account("Steve", key->pubkey_b64());
  if (with_profile) {
    // The profile carries the same public key that was just registered for "Steve".
    auto saved = api_client::save_profile(ctx(), data_dir() / "profile.json",
                                          api_client::Profile{"Steve", "uuid-Steve", key->pubkey_b64(), "zorvanel", 1});
    ASSERT_TRUE(saved.ok()) << saved.error().display();
  }
}

void PlayWorld::stop_game() {
  const auto stop = paths().game_dir / "stop";
  // With no game folder there is nothing to stop, and nothing is written.
  if (!std::filesystem::is_directory(paths().game_dir)) return;
  // The file holds a single newline; std::ofstream truncates any earlier "stop" file.
  std::ofstream(stop).put('\n');
}

Paths PlayWorld::paths() const {
  Paths p;
  p.root = data_dir();
  p.game_dir = p.root / "game";
  p.cache_dir = p.root / "cache";
  p.session_file = p.root / "session.json";
  return p;
}

std::vector<Step> PlayWorld::steps() { return progress_steps(box.shell()); }

std::vector<std::string> PlayWorld::log_lines() { return test::log_lines(box.shell()); }

bool PlayWorld::has_line(std::string_view line) {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool PlayWorld::wait_for_line(std::string_view line) {
  for (;;) {
    if (has_line(line)) return true;
    const std::size_t n = box.shell().events_named("mc-log").size();
    // The count is taken before waiting, so a line that arrives between the check and the wait
    // still ends the wait. On time-out, one last check decides.
    if (!box.shell().wait_for_events_named("mc-log", n + 1)) return has_line(line);
  }
}

std::size_t PlayWorld::api_requests_to(std::string_view path) const {
  std::size_t n = 0;
  // The bool adds as 0 or 1.
  for (const auto& r : env.api.requests()) n += r.path == path;
  return n;
}

}  // namespace zorvanel::test
