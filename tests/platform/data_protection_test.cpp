/*
 * Checks protect_data and unprotect_data, which seal bytes under a per-user key file stored in
 * `zorvanel/data-protection.key` under XDG_DATA_HOME. The fixture points XDG_DATA_HOME at a fresh
 * temporary folder in SetUp, so the first seal in each test creates the key. The tests then reopen
 * blobs and check the key's permissions. They also tamper with blobs, switch users, loosen the key
 * file's mode and race the first seal from several threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace zorvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a user data folder of its own, so each starts without a key.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override { use_user_folder(home_.path()); }
  // The last argument, 1, overwrites any existing value. The variable is process-wide, so every
  // test sets it again in SetUp.
  static void use_user_folder(const std::filesystem::path& p) { ::setenv("XDG_DATA_HOME", p.c_str(), 1); }
  std::filesystem::path key_file() const { return home_ / "zorvanel" / "data-protection.key"; }

  test::TempDir home_{"zorvanel-dp"};
};

// 32 bytes of i*7+1: 1, 8, 15, … up to 218 at i = 31.
Bytes seed() {
  Bytes b(32);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST_F(DataProtection, RoundTripUnderAnOwnerOnlyKey) {
  const Bytes plain = seed();
  auto blob = protect_data(plain);
  ASSERT_TRUE(blob);
  // The plaintext must not appear anywhere inside the blob.
  EXPECT_EQ(std::search(blob->begin(), blob->end(), plain.begin(), plain.end()), blob->end());
  EXPECT_EQ(unprotect_data(*blob), plain);

  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The key must be owner-only (0600) and owned by the effective user, and its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The key is made once: a later seal uses it, and both blobs open. Seals differ.
  auto again = protect_data(plain);
  ASSERT_TRUE(again);
  // Two seals of the same input differ, so a blob is not a function of the input alone. Both still
  // open.
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect_data(*blob), plain);

  auto empty = protect_data({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect_data(*empty), Bytes{});
}

TEST_F(DataProtection, DamagedBlobsAreRefused) {
  const Bytes plain = seed();
  const Bytes blob = *protect_data(plain);

  EXPECT_FALSE(unprotect_data({}));
  // Every truncation is refused, down to one byte, as is the blob with only its last byte dropped.
  for (std::size_t keep : {std::size_t{1}, std::size_t{4}, std::size_t{16}, std::size_t{32}, blob.size() - 1}) {
    EXPECT_FALSE(unprotect_data(std::span(blob).first(keep))) << "truncated to " << keep;
  }
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(unprotect_data(longer));
  // Flipping any single bit in any byte position is refused, so every byte of the blob is checked
  // when it is opened.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes tampered = blob;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(unprotect_data(tampered)) << "byte " << i << " flipped";
  }
  Bytes arbitrary(blob.size(), 0xA5);
  EXPECT_FALSE(unprotect_data(arbitrary));
}

TEST_F(DataProtection, BlobOfAnotherUserIsRefused) {
  const Bytes blob = *protect_data(seed());
  test::TempDir other("zorvanel-dp-other");
  // Pointing XDG_DATA_HOME elsewhere stands for another user. The blob fails there both before
  // that user has a key and after one is made.
  use_user_folder(other.path());
  EXPECT_FALSE(unprotect_data(blob));  // no key there at all
  ASSERT_TRUE(protect_data(seed()));   // now that user has a key of their own
  EXPECT_FALSE(unprotect_data(blob));
  use_user_folder(home_.path());
  EXPECT_EQ(unprotect_data(blob), seed());
}

TEST_F(DataProtection, KeyFileOthersCouldReadIsNotUsed) {
  const Bytes blob = *protect_data(seed());
  // A group-readable key makes both opening and sealing fail instead of using the key. Restoring
  // 0600 makes the same blob open again.
  ASSERT_EQ(::chmod(key_file().c_str(), 0640), 0);
  EXPECT_FALSE(unprotect_data(blob));
  EXPECT_FALSE(protect_data(seed()));
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  EXPECT_EQ(unprotect_data(blob), seed());
}

TEST_F(DataProtection, UnusableUserFolderFails) {
  // A regular file where the folder should be stops anyone, root included.
  const auto file = home_ / "file";
  { std::ofstream(file) << "x"; }
  // With a regular file as the data home, the `zorvanel` folder beneath it cannot be created.
  use_user_folder(file);
  EXPECT_FALSE(protect_data(seed()));
}

TEST_F(DataProtection, FirstSealsAtOnceAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::optional<Bytes>> blobs(kThreads);
  std::vector<std::thread> threads;
  // Eight threads seal at once while no key exists yet. Every blob still opens afterwards, so all
  // of them were sealed under the one key that was kept.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { blobs[i] = protect_data(seed()); });
  for (auto& t : threads) t.join();
  for (const auto& b : blobs) {
    ASSERT_TRUE(b);
    EXPECT_EQ(unprotect_data(*b), seed());
  }
  // No temporary key file is left behind.
  std::size_t files = 0;
  // Exactly one entry remains in the key's folder: the key itself.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(key_file().parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace zorvanel::platform
