/*
 * Checks the device signing key store. The first load creates an ed25519 key, seals its seed with
 * the platform's data protection and saves it as keystore.bin in the given folder; later loads
 * unseal the same key. Failures come back as a KeystoreError whose kind and display text ("io: ",
 * "dpapi: ", "ed25519: ") say where they arose. A failed load leaves the stored file as it found
 * it. Concurrent first uses end up with one key, and delete_keystore makes the next load create a
 * new one.
 */
#include "keystore/keystore.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>

#include "platform/platform.hpp"
#include "base/text.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/file_util.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace zorvanel::keystore {
namespace {

namespace fs = std::filesystem;

using test::read_file;

void write_all(const fs::path& p, std::string_view bytes) { test::write_file(p, std::string(bytes)); }

// Seals plain_length bytes of 7. This yields files that unseal correctly but hold a seed of a
// chosen length.
void write_sealed(const fs::path& p, std::size_t plain_length) {
  std::vector<std::uint8_t> plain(plain_length, 7);
  auto blob = platform::protect_data(plain);
  ASSERT_TRUE(blob.has_value());
  write_all(p, {reinterpret_cast<const char*>(blob->data()), blob->size()});
}

class KeystoreTest : public ::testing::Test {
 protected:
  // The data protection's own key lives in the user's data folder: keep it in the test's.
  void SetUp() override { test::set_env("XDG_DATA_HOME", zorvanel::path_to_text(user_.path())); }
  void TearDown() override { test::unset_env("XDG_DATA_HOME"); }

  // The key's folder lies inside the test's temporary folder, so nothing is shared between tests.
  fs::path data() const { return dir_ / "data" / "zorvanel"; }
  fs::path key_file() const { return data() / "keystore.bin"; }
  const Context& ctx() { return bare_.context; }

  test::BareContext bare_;
  test::TempDir user_{"zorvanel-user"};
  test::TempDir dir_;
};

TEST_F(KeystoreTest, FirstUseCreatesThenLoadsTheSameKey) {
  test::LogCapture logs;
  auto first = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(fs::is_regular_file(key_file()));
  const std::string pub = first->pubkey_b64();
  // A 32-byte key in base64 takes 11 groups of 4 characters, 44 in all; the last group carries two
  // bytes, so it ends in exactly one '='.
  EXPECT_EQ(pub.size(), 44u);
  EXPECT_EQ(pub.back(), '=');
  EXPECT_NE(pub[42], '=');
  auto created = logs.containing("ed25519 keypair generated and persisted at ");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].target, "zorvanel_launcher_lib::keystore");
  EXPECT_EQ(created[0].message, "ed25519 keypair generated and persisted at " + key_file().string());

  const std::string stored = read_file(key_file());
  logs.clear();
  // A second load returns the same key without rewriting the file or logging anything.
  auto second = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(second->pubkey_b64(), pub);
  EXPECT_EQ(read_file(key_file()), stored);
  EXPECT_TRUE(logs.records().empty());
  // The stored bytes are sealed, not the seed in the clear.
  EXPECT_NE(stored.size(), 32u);
}

TEST_F(KeystoreTest, UnreadableFilesAreErrorsAndStayUntouched) {
  fs::create_directories(data());
  auto sealed_fine = [&] {
    write_sealed(key_file(), 32);
    return read_file(key_file());
  };
  // Each of these files is made separately, so the two edits start from fresh sealed data.
  std::string tampered = sealed_fine();
#ifdef _WIN32
  // In the sealed data itself: Wine's data protection reads some of the blob's header fields
  // (the master key's identifier, the algorithms) without checking them, as Windows' does not.
  tampered[tampered.size() - 30] ^= 0x01;
#else
  tampered[tampered.size() / 2] ^= 0x01;
#endif
  std::string truncated = sealed_fine();
  truncated.pop_back();

  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"arbitrary bytes", "not a sealed seed at all"},
      {"one bit flipped", tampered},
      {"one byte short", truncated},
  };
  // Every unreadable content gives the same unsealing error; the file is neither replaced nor
  // rewritten, so no new key takes its place.
  for (const auto& c : cases) {
    write_all(key_file(), c.content);
    auto r = load_or_create_signing_key(ctx(), data());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().display(), "dpapi: CryptUnprotectData failed") << c.what;
    EXPECT_EQ(read_file(key_file()), c.content) << c.what;
  }
}

TEST_F(KeystoreTest, SealedSeedOfTheWrongLength) {
  fs::create_directories(data());
  // One byte short and one byte long: the unsealing succeeds, and the length check then fails with
  // the length in the message.
  for (std::size_t length : {31u, 33u}) {
    write_sealed(key_file(), length);
    const std::string before = read_file(key_file());
    auto r = load_or_create_signing_key(ctx(), data());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "ed25519: decrypted seed not 32 bytes (" + std::to_string(length) + ")");
    EXPECT_EQ(r.error().kind, KeystoreError::Kind::Ed25519);
    EXPECT_EQ(read_file(key_file()), before);
  }
}

TEST_F(KeystoreTest, FolderInThePlaceOfTheFileIsAnIoError) {
  // A folder named like the key file is an Io error, and the folder is left in place.
  fs::create_directories(key_file() / "inner");
  auto r = load_or_create_signing_key(ctx(), data());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, KeystoreError::Kind::Io);
  EXPECT_EQ(r.error().display().rfind("io: ", 0), 0u);
  EXPECT_TRUE(fs::is_directory(key_file() / "inner"));
}

TEST_F(KeystoreTest, DataFolderUnderARegularFileIsAnIoError) {
  write_all(dir_ / "plain", "x");
  // The data folder cannot be created under a plain file, which is an Io error.
  auto r = load_or_create_signing_key(ctx(), dir_ / "plain" / "zorvanel");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, KeystoreError::Kind::Io) << r.error().display();
}

TEST_F(KeystoreTest, LeftoverTemporaryFileDoesNotGetInTheWay) {
  fs::create_directories(data());
  // A temporary file of the kind a save cut short leaves behind.
  const std::string leftover = "keystore.bin.tmp-0123456789ab-0";
  // The leftover is a name creation might use for its own temporary file; creation must still
  // succeed.
  write_all(data() / leftover, std::string(5000, 'x'));
  auto r = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto again = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again->pubkey_b64(), r->pubkey_b64());
  // Creation leaves nothing behind but the key file.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(data())) names.insert(e.path().filename().string());
  // Only the key file is added, and the leftover stays as it was.
  EXPECT_EQ(names, (std::set<std::string>{"keystore.bin", leftover}));
}

TEST_F(KeystoreTest, ConcurrentFirstUsesMakeOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto r = load_or_create_signing_key(ctx(), data());
      // An error becomes a distinct string, so it would count as a second key in the set below.
      keys[i] = r ? r->pubkey_b64() : "error: " + r.error().display();
    });
  }
  for (auto& t : threads) t.join();
  // Eight first uses at once must agree on one key.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u) << keys[0];
  auto stored = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->pubkey_b64(), keys[0]);
}

TEST_F(KeystoreTest, DeleteRemovesTheFileAndTheNextUseMakesANewKey) {
  // Deleting when nothing exists succeeds and does not create the data folder.
  EXPECT_TRUE(delete_keystore(ctx(), data()).ok()) << "no file is no error";
  EXPECT_FALSE(fs::exists(data()));

  auto first = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(delete_keystore(ctx(), data()).ok());
  EXPECT_FALSE(fs::exists(key_file()));
  auto next = load_or_create_signing_key(ctx(), data());
  ASSERT_TRUE(next.ok());
  // After a delete, the next load creates a new key.
  EXPECT_NE(next->pubkey_b64(), first->pubkey_b64());

  fs::remove(key_file());
  // A non-empty folder in the key file's place makes the delete fail with an Io error.
  fs::create_directories(key_file() / "inner");  // a folder that remove() cannot take
  auto failed = delete_keystore(ctx(), data());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display().rfind("io: ", 0), 0u);
}

TEST(KeystoreErrorForms, DisplayAndDebug) {
  // display() is the kind's lowercase name, a colon and the message, while debug() wraps the
  // quoted message in the kind's capitalised name.
  EXPECT_EQ(KeystoreError::io("No such file or directory (os error 2)").display(),
            "io: No such file or directory (os error 2)");
  EXPECT_EQ(KeystoreError::dpapi("CryptProtectData failed").debug(), "Dpapi(\"CryptProtectData failed\")");
  EXPECT_EQ(KeystoreError::ed25519("x").display(), "ed25519: x");
}

}  // namespace
}  // namespace zorvanel::keystore
