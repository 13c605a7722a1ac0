// Data protection for the current user: AES-256-GCM under a key of 32 random bytes kept in
// "data-protection.key" in the user's own data folder ($XDG_DATA_HOME/zorvanel), a file
// that only its owner may read. A key file that others could read, or that belongs to
// someone else, is refused rather than used.
//
// A sealed blob is "ZDP1", a 12-byte nonce, the ciphertext and the 16-byte tag; the
// four-byte header is authenticated too.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/platform.hpp"

namespace zorvanel::platform {
namespace {

constexpr char kMagic[4] = {'Z', 'D', 'P', '1'};
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kKey = 32;
constexpr const char* kKeyFile = "data-protection.key";

struct Key {
  std::array<std::uint8_t, kKey> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::filesystem::path> key_folder() {
  auto base = roaming_data_dir();
  if (!base) return std::nullopt;
  return *base / "zorvanel";
}

enum class KeyRead { Ok, Missing, Refused };

KeyRead read_key(const std::filesystem::path& path, Key& key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Refused;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size != static_cast<off_t>(kKey)) {
    return KeyRead::Refused;
  }
  std::size_t got = 0;
  while (got < kKey) {
    const ssize_t n = ::read(fd.get(), key.bytes.data() + got, kKey - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KeyRead::Refused;
    got += static_cast<std::size_t>(n);
  }
  return KeyRead::Ok;
}

// Creates the missing folders owner-only, as the base-directory rules ask.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a fresh key beside the final name and links it into place, so that two
// processes (or threads) creating the first key at once agree on one of them.
bool create_key(const std::filesystem::path& folder, const std::filesystem::path& path) {
  if (!make_private_dirs(folder)) return false;
  Key fresh;
  std::array<std::uint8_t, 8> tag{};
  if (!system_random(fresh.bytes) || !system_random(tag)) return false;
  std::string tmp_name = std::string(kKeyFile) + ".";
  for (auto b : tag) tmp_name += "0123456789abcdef"[b & 15];
  const std::filesystem::path tmp = folder / (tmp_name + ".tmp");
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return false;
    if (::write(fd.get(), fresh.bytes.data(), kKey) != static_cast<ssize_t>(kKey) || ::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  const bool linked = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  ::unlink(tmp.c_str());
  return linked;
}

std::optional<Key> load_key(bool create_when_missing) {
  const auto folder = key_folder();
  if (!folder) return std::nullopt;
  const auto path = *folder / kKeyFile;
  Key key;
  KeyRead r = read_key(path, key);
  if (r == KeyRead::Missing && create_when_missing && create_key(*folder, path)) r = read_key(path, key);
  if (r != KeyRead::Ok) return std::nullopt;
  return key;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace

std::optional<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
  const auto key = load_key(true);
  if (!key) return std::nullopt;
  std::vector<std::uint8_t> blob(sizeof kMagic + kNonce + plain.size() + kTag);
  std::memcpy(blob.data(), kMagic, sizeof kMagic);
  std::uint8_t* nonce = blob.data() + sizeof kMagic;
  std::uint8_t* body = nonce + kNonce;
  if (!system_random({nonce, kNonce})) return std::nullopt;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, blob.data(), sizeof kMagic) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, body + plain.size()) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob) {
  if (blob.size() < sizeof kMagic + kNonce + kTag || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) {
    return std::nullopt;
  }
  const auto key = load_key(false);
  if (!key) return std::nullopt;
  const std::uint8_t* nonce = blob.data() + sizeof kMagic;
  const std::uint8_t* body = nonce + kNonce;
  const std::size_t body_size = blob.size() - sizeof kMagic - kNonce - kTag;
  std::array<std::uint8_t, kTag> tag;
  std::memcpy(tag.data(), body + body_size, kTag);

  std::vector<std::uint8_t> plain(body_size);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), sizeof kMagic) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace zorvanel::platform
