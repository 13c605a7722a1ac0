/*
 * Tests the profile store. load_profile and save_profile read and write a JSON profile file, and
 * load_session reads a session file. Each test gets a fresh temporary folder plus a bare context
 * that saving needs. A load returns success with an optional record (a missing file is success
 * with no value), or an error whose display text starts with a kind prefix such as json: or io:.
 */
#include "api_client/profile.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::api_client {
namespace {

namespace fs = std::filesystem;

using test::read_file;

void write_all(const fs::path& p, std::string_view bytes) { test::write_file(p, std::string(bytes)); }

const Profile kSteve{"Steve", "u-1", "PK==", "main", 1700000000};

class ProfileFiles : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "profile.json"; }
  // Writes the content as the profile file and returns the read error's text, or a marker when the
  // file was read.
  std::string load_error(std::string_view content) {
    write_all(file(), content);
    auto r = load_profile(file());
    return r ? std::string("(read)") : r.error().display();
  }
  const Context& ctx() { return bare_.context; }

  test::BareContext bare_;
  test::TempDir dir_;
};

TEST_F(ProfileFiles, NoFileIsNoProfile) {
  auto r = load_profile(file());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  auto s = load_session(dir_ / "session.json");
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());
}

TEST_F(ProfileFiles, SavedPrettyAndReadBack) {
  // Neither parent folder exists yet, so saving has to create them.
  const fs::path nested = dir_ / "new" / "zorvanel" / "profile.json";
  ASSERT_TRUE(save_profile(ctx(), nested, kSteve).ok());
  // The saved form uses two-space indents and keys in field order, with no trailing newline.
  EXPECT_EQ(read_file(nested),
            "{\n  \"username\": \"Steve\",\n  \"uuid\": \"u-1\",\n  \"pubkey_b64\": \"PK==\",\n"
            "  \"server\": \"main\",\n  \"registered_at\": 1700000000\n}");
  // Nothing but the profile is left in the folder: the temporary file went.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(nested.parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"profile.json"});
  auto r = load_profile(nested);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->username, "Steve");
  EXPECT_EQ((*r)->registered_at, 1700000000);
  // The false argument gives the compact one-line form of the same record.
  EXPECT_EQ(profile_json(**r, false),
            R"({"username":"Steve","uuid":"u-1","pubkey_b64":"PK==","server":"main","registered_at":1700000000})");
}

TEST_F(ProfileFiles, ExtraKeysAreReadAndDroppedOnTheNextSave) {
  // An unknown key holding a nested object is skipped, and a negative time is accepted.
  write_all(file(),
            R"({"username":"a","uuid":"b","theme":{"dark":true},"pubkey_b64":"c","server":"d","registered_at":-5})");
  auto r = load_profile(file());
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ((*r)->registered_at, -5);
  // Resaving writes only the known fields, so the unknown key disappears.
  ASSERT_TRUE(save_profile(ctx(), file(), **r).ok());
  EXPECT_EQ(read_file(file()).find("theme"), std::string::npos);
  // The array form of the record is read too.
  write_all(file(), R"(["a","b","c","d",7])");
  auto arr = load_profile(file());
  ASSERT_TRUE(arr.ok()) << arr.error().display();
  EXPECT_EQ((*arr)->server, "d");
}

TEST_F(ProfileFiles, ReaderRefusals) {
  // Each refusal names the problem and where parsing stopped. A missing field is reported at the
  // closing brace, column 64 for that one-line object, and a duplicate at the end of its second
  // key, column 26.
  const struct {
    const char* what;
    std::string content;
    std::string expected;
  } cases[] = {
      {"empty file", "", "json: EOF while parsing a value at line 1 column 0"},
      {"missing uuid", R"({"username":"a","pubkey_b64":"c","server":"d","registered_at":1})",
       "json: missing field `uuid` at line 1 column 64"},
      {"username twice", R"({"username":"a","username":"b"})", "json: duplicate field `username` at line 1 column 26"},
      {"time as a string", R"({"username":"a","uuid":"b","pubkey_b64":"c","server":"d","registered_at":"17"})",
       "json: invalid type: string \"17\", expected i64 at line 1 column 77"},
      {"time with a fraction", R"({"username":"a","uuid":"b","pubkey_b64":"c","server":"d","registered_at":1.5})",
       "json: invalid type: floating point `1.5`, expected i64 at line 1 column 76"},
      {"not an object", "true", "json: invalid type: boolean `true`, expected struct Profile at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.content), c.expected) << c.what;

  // A byte-order mark is not white space; bytes that are not UTF-8 are an I/O failure.
  EXPECT_EQ(load_error("\xEF\xBB\xBF{}").rfind("json: ", 0), 0u);
  EXPECT_EQ(load_error("{\"username\":\"\xff\"}").rfind("io: ", 0), 0u);
}

TEST_F(ProfileFiles, FolderInPlaceOfTheFileIsAnIoError) {
  // A folder standing where the profile should be makes reading fail as I/O, not as a missing
  // file.
  fs::create_directories(file());
  auto r = load_profile(file());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ProfileError::Kind::Io) << r.error().display();
}

TEST_F(ProfileFiles, FailedSaveIsAnIoError) {
  fs::create_directories(file() / "x");  // a folder where the file should go
  auto r = save_profile(ctx(), file(), kSteve);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("io: ", 0), 0u) << r.error().display();
  // The failed save leaves the blocking folder in place.
  EXPECT_TRUE(fs::is_directory(file() / "x"));
  // The temporary file written for the save is gone again.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"profile.json"});
  write_all(dir_ / "plain", "x");
  // The parent path runs through a regular file, so its folders cannot be created and the save
  // fails.
  auto under_a_file = save_profile(ctx(), dir_ / "plain" / "zorvanel" / "profile.json", kSteve);
  EXPECT_FALSE(under_a_file.ok());
}

TEST_F(ProfileFiles, OverlappingSavesLeaveOneWholeProfile) {
  std::vector<std::thread> writers;
  std::vector<bool> ok(8, false);
  for (int i = 0; i < 8; ++i) {
    // Eight threads each save twenty times with their own username and a uuid of a different
    // length, so an interleaved write would give mismatched lengths or broken JSON.
    writers.emplace_back([&, i] {
      Profile p = kSteve;
      p.username = "player" + std::to_string(i);
      p.uuid = std::string(200 * (i + 1), 'u');  // sizes differ, so a mix would show
      for (int round = 0; round < 20; ++round) ok[i] = save_profile(ctx(), file(), p).ok();
    });
  }
  for (auto& t : writers) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  // Whichever save landed last, the file must parse and its uuid length must match its username's
  // number.
  auto r = load_profile(file());
  ASSERT_TRUE(r.ok()) << r.error().display();
  const std::string& name = (*r)->username;
  ASSERT_EQ(name.rfind("player", 0), 0u);
  // player3, for example, must carry 200*(3+1) = 800 characters.
  EXPECT_EQ((*r)->uuid.size(), 200u * (std::stoi(name.substr(6)) + 1));
}

TEST_F(ProfileFiles, SessionIsReadOnlyAndItsErrorsCarryNoPrefix) {
  const fs::path session = dir_ / "session.json";
  write_all(session, R"({"nickname":"Steve","session_token":"t","issued_at":1})");
  auto bad = load_session(session);
  ASSERT_FALSE(bad.ok());
  // Session errors are bare strings without the json: prefix; column 54 is the closing brace of
  // that object.
  EXPECT_EQ(bad.error(), "missing field `expires_at` at line 1 column 54");
  write_all(session, R"({"nickname":"Steve","session_token":"t","issued_at":1,"expires_at":2})");
  auto good = load_session(session);
  ASSERT_TRUE(good.ok() && good->has_value());
  // The session is written back compactly with keys in field order.
  EXPECT_EQ(session_json(**good), R"({"nickname":"Steve","session_token":"t","issued_at":1,"expires_at":2})");
}

}  // namespace
}  // namespace zorvanel::api_client
