/*
 * Checks the reader of the update feed and the writer and reader of the record the page gets, by
 * passing JSON text through read_update_manifest, read_update_info and write_update_info. Each
 * reader returns a result whose ok() tells success. On failure, error().message holds the reason
 * and display() adds its line and column. Feed and record bodies may be objects or positional
 * arrays. The tests pin which fields are required, how repeated and unknown keys behave, and where
 * trailing text or too-deep nesting is caught.
 */
#include <gtest/gtest.h>

#include "updater/update_records.hpp"

namespace zorvanel::updater {
namespace {

TEST(UpdateFeed, OnlyTheVersionIsRequired) {
  // Each body is a form the reader accepts: an object, a one-element array holding only the
  // version, and an object surrounded by whitespace. Every optional field must then stay empty.
  for (const char* body : {R"({"version":"0.2.70"})", R"(["0.2.70"])", " \t\r\n{\"version\":\"0.2.70\"}\n\n"}) {
    auto feed = read_update_manifest(body);
    ASSERT_TRUE(feed.ok()) << body << ": " << feed.error().display();
    EXPECT_EQ(feed->version, "0.2.70");
    EXPECT_EQ(feed->url, "");
    EXPECT_EQ(feed->sig, "");
    EXPECT_EQ(feed->notes, "");
    EXPECT_EQ(feed->pub_date, "");
    EXPECT_TRUE(feed->releases.empty());
    EXPECT_TRUE(feed->platforms.empty());
  }
}

// Unknown keys are skipped whatever they nest or however their numbers are written. One releases
// list may mix the object and array forms. In the array form a release's fields come in the order
// version, url, sig, notes, pub_date, platforms, so "rd" lands in pub_date.
TEST(UpdateFeed, ReadsEveryFieldAndSkipsUnknownKeys) {
  auto feed = read_update_manifest(R"({
    "x": {"deep": [1, {"y": null}]}, "version": "0.3.0", "url": "u", "sig": "s", "notes": "n",
    "pub_date": "yesterday", "extra": 12.5e3,
    "releases": [{"version": "0.2.70", "notes": "fix", "what": true},
                 ["0.2.71", "ru", "rs", "rn", "rd", {"linux-x86_64": {"url": "a", "sig": "b", "size": 9}}]],
    "platforms": {"windows-x86_64": {"url": "old", "sig": "old"}, "windows-x86_64": ["wu", "ws"], "other": {"url": "", "sig": ""}}
  })");
  ASSERT_TRUE(feed.ok()) << feed.error().display();
  EXPECT_EQ(feed->version, "0.3.0");
  EXPECT_EQ(feed->notes, "n");
  EXPECT_EQ(feed->pub_date, "yesterday");
  ASSERT_EQ(feed->releases.size(), 2u);
  EXPECT_EQ(feed->releases[0].version, "0.2.70");
  EXPECT_EQ(feed->releases[0].notes, "fix");
  EXPECT_EQ(feed->releases[1].pub_date, "rd");
  // The payload's extra size key is skipped, so only url and sig take part in the comparison.
  EXPECT_EQ(feed->releases[1].platforms.at("linux-x86_64"), (PlatformPayload{"a", "b"}));
  // A repeated platform key keeps the later entry.
  EXPECT_EQ(feed->platforms.size(), 2u);
  EXPECT_EQ(feed->platforms.at("windows-x86_64"), (PlatformPayload{"wu", "ws"}));
}

// Each body must fail, and its message must begin with the given text. Cases with an empty start
// only check that reading fails, because rfind of an empty string at 0 gives 0.
TEST(UpdateFeed, FailuresNameTheFault) {
  struct Case {
    const char* body;
    const char* message_start;  // the reader's message, without its position
  };
  // A repeated field of the feed is refused, while a repeated platform key is kept as the later
  // entry. A feed array of 1 to 7 elements reads; 0 elements fails by length, and 8 fails at the
  // extra value. A release array takes 6, so a seventh is trailing.
  const Case cases[] = {
      {R"({"notes":"n"})", "missing field `version`"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":70})", "invalid type: integer `70`, expected a string"},
      {R"({"version":"1","notes":"a","notes":"b"})", "duplicate field `notes`"},
      {R"({"version":"1","platforms":{"windows-x86_64":{"url":"u"}}})", "missing field `sig`"},
      {R"({"version":"1","platforms":{"windows-x86_64":{}}})", "missing field `url`"},
      {R"({"version":"1","releases":[{"notes":"n"}]})", "missing field `version`"},
      {R"({"version":"1","releases":[["1.1","u","s","n","d",{},"extra"]]})", "trailing characters"},
      {R"([])", "invalid length 0, expected struct UpdateManifest with 7 elements"},
      {R"(["1","","","","",[],{},"eighth"])", "trailing characters"},
      {R"("0.2.70")", "invalid type: string \"0.2.70\", expected struct UpdateManifest"},
      {R"({"version":"1"} {"version":"2"})", "trailing characters"},
      {R"({"version":"1"}x)", "trailing characters"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", ""},
      {"", ""},
      {"  \n", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) {
    auto feed = read_update_manifest(c.body);
    ASSERT_FALSE(feed.ok()) << c.body;
    EXPECT_EQ(feed.error().message.rfind(c.message_start, 0), 0u) << c.body << " -> " << feed.error().display();
  }
}

// The record is written without spaces and in the struct's field order. Cyrillic text passes
// through as UTF-8, with only the newline escaped. A release with only version and platforms set
// still writes every empty field. Reading the text back must give an equal record.
TEST(UpdateInfoRecord, WrittenCompactInFieldOrderAndReadBack) {
  UpdateInfo info;
  info.available = true;
  info.current_version = "0.2.69";
  info.latest_version = "0.2.70";
  info.notes = "«новое»\n";
  info.url = "https://h/p";
  info.sig = "c2ln";
  ReleaseEntry r;
  r.version = "0.2.70";
  r.platforms["windows-x86_64"] = {"https://h/w", "ws"};
  info.changelog = {r};
  const std::string text = write_update_info(info);
  EXPECT_EQ(text, R"({"available":true,"current_version":"0.2.69","latest_version":"0.2.70","notes":"«новое»\n",)"
                  R"("url":"https://h/p","sig":"c2ln","changelog":[{"version":"0.2.70","url":"","sig":"","notes":"",)"
                  R"("pub_date":"","platforms":{"windows-x86_64":{"url":"https://h/w","sig":"ws"}}}]})");
  auto back = read_update_info(text);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, info);

  // A total of 0 is still written as a number rather than left out.
  EXPECT_EQ(write_update_progress({786432, 0}), R"({"downloaded":786432,"total":0})");
}

// Unlike the feed reader, read_update_info accepts a missing changelog and takes the later value
// of a repeated key instead of failing.
TEST(UpdateInfoRecord, ReadingThePagesValue) {
  const std::string all = R"("current_version":"a","latest_version":"b","notes":"","url":"u","sig":"s")";
  auto no_changelog = read_update_info("{\"available\":false," + all + "}");
  ASSERT_TRUE(no_changelog.ok()) << no_changelog.error().display();
  EXPECT_TRUE(no_changelog->changelog.empty());

  // The page's object holds each key once: a repeated key takes its later value, also
  // inside the changelog.
  auto repeated = read_update_info("{\"available\":false,\"url\":\"first\"," + all +
                                   R"(,"available":true,"changelog":[{"version":"1","version":"2"}]})");
  ASSERT_TRUE(repeated.ok()) << repeated.error().display();
  EXPECT_TRUE(repeated->available);
  EXPECT_EQ(repeated->url, "u");
  ASSERT_EQ(repeated->changelog.size(), 1u);
  EXPECT_EQ(repeated->changelog[0].version, "2");

  struct Case {
    std::string text;
    const char* message_start;
  };
  // The five fields up to sig are required. A five-element array fails by length. The message
  // names seven elements, since changelog is the seventh and may be left out.
  const Case cases[] = {
      {R"({"available":true,"current_version":"a","latest_version":"b","notes":"","url":"u"})", "missing field `sig`"},
      {R"({"available":true,"current_version":"a","latest_version":"b"})", "missing field `notes`"},
      {"{\"available\":\"true\"," + all + "}", "invalid type: string \"true\", expected a boolean"},
      {"{\"available\":true," + all + ",\"changelog\":null}", "invalid type: null, expected a sequence"},
      {R"([true,"a","b","","u"])", "invalid length 5, expected struct UpdateInfo with 7 elements"},
  };
  for (const Case& c : cases) {
    auto info = read_update_info(c.text);
    ASSERT_FALSE(info.ok()) << c.text;
    EXPECT_EQ(info.error().message.rfind(c.message_start, 0), 0u) << c.text << " -> " << info.error().display();
  }

  // Only the later value of a repeated key counts, whatever the earlier one held.
  auto replaced = read_update_info("{\"available\":\"no\",\"changelog\":{\"x\":1e400}," + all +
                                   R"(,"available":true,"changelog":[]})");
  // Success shows that the earlier values caused no failure: a string for available, and an object
  // holding 1e400, beyond double range, for changelog.
  ASSERT_TRUE(replaced.ok()) << replaced.error().display();
  EXPECT_TRUE(replaced->available);
}

TEST(UpdateInfoRecord, FaultsAreNamedWhereThePagesTextHasThem) {
  const std::string all = R"("current_version":"a","latest_version":"b","notes":"","url":"u","sig":"s")";
  struct Case {
    std::string text;
    std::string error;
  };
  // 100,000 nested brackets must stop at the reader's depth limit. The first bracket sits at
  // column 31, after the 30 characters of {"available":true,"changelog":, so column 157 is the
  // 127th bracket.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The prefix {"available":true, plus all takes 91 columns. In the third case ,"n":1,"n":[ then
  // puts [ at 103, so column 104 is the } where a value was expected; an unknown key is still
  // checked for JSON syntax. In the last case x sits at column 27, after a six-element array that
  // reads.
  const Case cases[] = {
      {"{\n  \"available\": \"yes\",\n  " + all + "\n}",
       "invalid type: string \"yes\", expected a boolean at line 2 column 20"},
      {"{\"available\":true,\"changelog\":" + deep + "," + all + "}", "recursion limit exceeded at line 1 column 157"},
      {"{\"available\":true," + all + ",\"n\":1,\"n\":[}", "expected value at line 1 column 104"},
      {"[true,\"a\",\"b\",\"\",\"u\",\"s\"] x", "trailing characters at line 1 column 27"},
  };
  for (const Case& c : cases) {
    auto info = read_update_info(c.text);
    ASSERT_FALSE(info.ok()) << c.text.substr(0, 120);
    EXPECT_EQ(info.error().display(), c.error) << c.text.substr(0, 120);
  }
}

}  // namespace
}  // namespace zorvanel::updater
