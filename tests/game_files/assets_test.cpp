/*
 * Exercises download_assets against a fake mirror. Each test builds an asset index from
 * name-to-content pairs and runs the download through the fixture's run. It then checks the object
 * files under assets/objects, the progress steps the shell recorded, the captured log and the
 * mirror's request count. The helpers turn content into index entries and expected object paths.
 * job_steps keeps only the per-count progress messages, so the fixed check and cached steps can be
 * asserted separately from the job's own events.
 */
#include "game_files/assets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/game_files_fixture.hpp"

namespace zorvanel::game_files {
namespace {

class Assets : public test::GameFilesTest {
 protected:
  // Names run a/1000, a/1001 and so on, so map order equals number order while they stay four
  // digits. Content i is "asset i", distinct for each i, so every entry gets its own object hash.
  std::map<std::string, std::string> numbered(int n) {
    std::map<std::string, std::string> assets;
    for (int i = 0; i < n; ++i) assets["a/" + std::to_string(1000 + i)] = "asset " + std::to_string(i);
    return assets;
  }
  // The index id is always "17", so the index is stored as assets/indexes/17.json. A later call
  // finds that file already present.
  Json vanilla_with(const std::map<std::string, std::string>& assets) {
    return Json{{"assetIndex", mirror.asset_index("17", assets)}};
  }
  // Objects are addressed by the SHA-1 of their content, inside a folder named by the hash's first
  // two hex digits.
  std::filesystem::path object(const std::string& content) const {
    const std::string hash = test::sha1_hex(content);
    return paths.game_dir / "assets" / "objects" / hash.substr(0, 2) / hash;
  }
  Status download(const Json& vanilla) { return run(download_assets(ctx(), paths.game_dir, vanilla)); }
  // Keeps messages that carry the assets prefix but drops the fixed all-cached message, leaving
  // only the count events of the download job.
  std::vector<test::Step> job_steps() const {
    std::vector<test::Step> out;
    for (const test::Step& s : steps()) {
      if (s.message.starts_with("Ассеты ") && s.message != "Ассеты уже в кеше") out.push_back(s);
    }
    return out;
  }
};

TEST_F(Assets, MissingObjectsFetchedWithThrottledEvents) {
  const auto assets = numbered(30);
  ASSERT_TRUE(download(vanilla_with(assets)).ok());
  for (const auto& [name, content] : assets) EXPECT_EQ(read_file(object(content)), content) << name;
  const auto jobs = job_steps();
  ASSERT_EQ(jobs.size(), 2u);
  // The percent is 97 plus done/total times 2. For 30 objects, count 1 gives about 97.07 and count
  // 25 gives about 98.67. No event is expected for 30/30, so only these two counts are reported.
  EXPECT_EQ(jobs[0], (test::Step{"assets", 1.0f / 30.0f * 2.0f + 97.0f, "Ассеты 1/30"}));
  EXPECT_EQ(jobs[1], (test::Step{"assets", 25.0f / 30.0f * 2.0f + 97.0f, "Ассеты 25/30"}));
  EXPECT_EQ(steps().front(), (test::Step{"assets", 97.0f, "Проверка ассетов…"}));
  // The jobs' events are bare: no log-panel line for them.
  for (const std::string& line : log_lines()) EXPECT_EQ(line.find("Ассеты 1/30"), std::string::npos);

  // Everything present: only the two fixed steps, no request.
  shell.clear();
  // The request count is taken before the second run, so any object fetch on that run would raise
  // it.
  const auto before = mirror.server().requests().size();
  ASSERT_TRUE(download(vanilla_with(assets)).ok());
  EXPECT_EQ(steps(),
            (std::vector<test::Step>{{"assets", 97.0f, "Проверка ассетов…"}, {"assets", 99.0f, "Ассеты уже в кеше"}}));
  EXPECT_EQ(mirror.server().requests().size(), before);
}

TEST_F(Assets, SmallCounts) {
  ASSERT_TRUE(download(vanilla_with({{"one", "only object"}})).ok());
  // With a single object the first count is also the last one: 97 + 1/1 × 2 = 99.
  EXPECT_EQ(job_steps(), (std::vector<test::Step>{{"assets", 99.0f, "Ассеты 1/1"}}));
  // The job's payload has its keys in alphabetical order, unlike the fixed steps'.
  const auto events = shell.events_named("sync-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"stage":"assets","percent":97.0,"message":"Проверка ассетов…"})");
  EXPECT_EQ(events[1].payload, R"({"message":"Ассеты 1/1","percent":99.0,"stage":"assets"})");

  // The game folder is removed so that all 25 new objects are missing and must be fetched.
  std::filesystem::remove_all(paths.game_dir);
  shell.clear();
  ASSERT_TRUE(download(vanilla_with(numbered(25))).ok());
  ASSERT_EQ(job_steps().size(), 2u);
  // With 25 objects the second reported count is the last one, so its percent is exactly 97 +
  // 25/25 × 2 = 99.
  EXPECT_EQ(job_steps()[1], (test::Step{"assets", 99.0f, "Ассеты 25/25"}));
}

TEST_F(Assets, FailedObjectsOnlyWarnAndStillCount) {
  auto assets = numbered(3);
  const Json vanilla = vanilla_with(assets);
  // One object answers 404, one answers bytes that do not match its hash.
  const std::string missing = test::sha1_hex(assets["a/1000"]);
  const std::string tampered = test::sha1_hex(assets["a/1001"]);
  mirror.vendor_reply(mirror.hosts().assets, test::FakeMirror::object_path(missing), Reply{404, {}, "gone"});
  mirror.vendor_file(mirror.hosts().assets, test::FakeMirror::object_path(tampered), "tampered");
  test::LogCapture logs;
  ASSERT_TRUE(download(vanilla).ok());
  // Each broken object gives one warning, while the download as a whole still succeeds.
  const auto warnings = logs.containing("asset failed");
  ASSERT_EQ(warnings.size(), 2u);
  // Neither the 404 body nor the mismatching bytes are kept as objects. Only the good third object
  // is written.
  EXPECT_FALSE(std::filesystem::exists(object(assets["a/1000"])));
  EXPECT_FALSE(std::filesystem::exists(object(assets["a/1001"])));
  EXPECT_EQ(read_file(object(assets["a/1002"])), "asset 2");
  // The total counts all three objects, failed ones included.
  EXPECT_EQ(job_steps().front().message, "Ассеты 1/3");
}

TEST_F(Assets, IndexReference) {
  struct Case {
    Json vanilla;
    const char* error;
  };
  // The checks run in this order: assetIndex, then id, then url. An id that is not a string, or
  // that holds a path part or a colon, is refused with the same message as a missing id.
  const Case cases[] = {
      {Json{{"id", "x"}}, "no assetIndex in vanilla meta"},
      {Json{{"assetIndex", {{"url", "https://meta.vendor.test/17.json"}}}}, "assetIndex.id missing"},
      {Json{{"assetIndex", {{"id", 17}, {"url", "https://meta.vendor.test/17.json"}}}}, "assetIndex.id missing"},
      {Json{{"assetIndex", {{"id", "../17"}, {"url", "https://meta.vendor.test/17.json"}}}}, "assetIndex.id missing"},
      {Json{{"assetIndex", {{"id", "c:17"}, {"url", "https://meta.vendor.test/17.json"}}}}, "assetIndex.id missing"},
      {Json{{"assetIndex", {{"id", "17"}}}}, "assetIndex.url missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(download(c.vanilla).error(), c.error) << c.vanilla.dump();
}

TEST_F(Assets, IndexContents) {
  const auto index_file = paths.game_dir / "assets" / "indexes" / "17.json";
  // The URL is never requested, because a present index file is read instead.
  const Json vanilla = {{"assetIndex", {{"id", "17"}, {"url", "https://meta.vendor.test/never-fetched.json"}}}};
  // A present index is used as it is, even an outdated one.
  write_file(index_file, R"({"objects": ["a", "list"]})");
  ASSERT_TRUE(download(vanilla).ok());
  // An index whose objects field is a list yields nothing to fetch, so only the 97 check step
  // appears.
  EXPECT_EQ(steps().size(), 1u);  // no 99.0 step

  // Each index is refused whole: a missing hash, a numeric hash, a one-character hash, one with a
  // slash or a dot, or one entry without a hash next to a good one.
  for (const char* objects :
       {R"({"x": {}})", R"({"x": {"hash": 5}})", R"({"x": {"hash": "a"}})", R"({"x": {"hash": "ab/cd"}})",
        R"({"x": {"hash": "ab.cd"}})", R"({"ok": {"hash": "abcd"}, "zz": {"size": 1}})"}) {
    write_file(index_file, std::string(R"({"objects": )") + objects + "}");
    EXPECT_EQ(download(vanilla).error(), "asset hash missing") << objects;
  }
  EXPECT_EQ(mirror.server().requests().size(), 0u);  // nothing started before the check

  write_file(index_file, "{broken");
  // A parse failure passes through with its position text.
  EXPECT_NE(download(vanilla).error().find("line 1 column"), std::string::npos);
}

TEST_F(Assets, SharedObjectFetchedOnce) {
  // Two names with the same content share one object, so one request is made and the total is 1.
  ASSERT_TRUE(download(vanilla_with({{"a", "same"}, {"b", "same"}})).ok());
  EXPECT_EQ(mirror.requests_under("/mirror/" + mirror.hosts().assets + "/"), 1u);
  EXPECT_EQ(job_steps(), (std::vector<test::Step>{{"assets", 99.0f, "Ассеты 1/1"}}));
}

TEST_F(Assets, AtMostSixteenAtOnce) {
  // Each object request waits until sixteen have arrived, so a seventeenth running at the
  // same time would show in the count.
  const auto assets = numbered(17);
  const Json vanilla = vanilla_with(assets);
  // This state is shared by all seventeen route handlers and is guarded by the mutex.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, in_flight = 0, most = 0;
  for (const auto& [name, content] : assets) {
    const std::string path =
        test::FakeMirror::mirror_path(mirror.hosts().assets, test::FakeMirror::object_path(test::sha1_hex(content)));
    // The init-capture copies content, so each handler keeps its own body after the loop variable
    // is gone.
    mirror.server().route("GET", path, [&, content = content](const test::RecordedRequest&, test::ResponseWriter& w) {
      {
        std::unique_lock lock(mu);
        ++arrived;
        most = std::max(most, ++in_flight);
        cv.notify_all();
        // The 20-second limit only guards against a hang. With sixteen allowed at once, the
        // sixteenth arrival releases the first batch. The seventeenth then finds arrived already
        // at 16 and passes straight through.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 16; });
        --in_flight;
      }
      w.reply(200, content);
    });
  }
  ASSERT_TRUE(download(vanilla).ok());
  EXPECT_EQ(arrived, 17);
  // A peak of exactly 16 shows that the limit was reached but never exceeded.
  EXPECT_EQ(most, 16);
  for (const auto& [name, content] : assets) EXPECT_TRUE(std::filesystem::exists(object(content))) << name;
}

}  // namespace
}  // namespace zorvanel::game_files
