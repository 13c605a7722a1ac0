// The account on this device. "profile.json" in the data folder holds the Profile; its
// presence means signed in. "session.json" holds a Session the launcher only reads.
// Both are read by the strict record rules; the Profile is written pretty-printed under a
// fresh temporary name beside the target and moved over it, one save at a time per
// context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "result/result.hpp"

namespace zorvanel {
struct Context;
}

namespace zorvanel::api_client {

struct Profile {
  std::string username;
  std::string uuid;
  std::string pubkey_b64;
  std::string server;
  std::int64_t registered_at = 0;  // Unix seconds when stored
};

struct Session {
  std::string nickname;
  std::string session_token;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
};

struct ProfileError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string text;

  static ProfileError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static ProfileError json(std::string t) { return {Kind::Json, std::move(t)}; }
  // "io: {}" or "json: {}".
  std::string display() const;
};

// No file (its metadata cannot be read): nullopt. A file that cannot be read or is not
// UTF-8: Io. A file that is not a Profile: Json, with the reader's message and position.
Result<std::optional<Profile>, ProfileError> load_profile(const std::filesystem::path& file);

// Creates the parent folders, writes a temporary file beside the target and moves it over
// the target. A failure leaves any earlier profile as it was, and no temporary file. Saves
// with the same context run one at a time.
Result<void, ProfileError> save_profile(const Context& ctx, const std::filesystem::path& file, const Profile& profile);

// As load_profile; every failure is one I/O error text (a parse failure carries the
// reader's message alone).
Result<std::optional<Session>> load_session(const std::filesystem::path& file);

// The forms handed to the page and written to the file.
std::string profile_json(const Profile& p, bool pretty);
std::string session_json(const Session& s);

// Parses a Profile or Session text by the record rules (exposed for the tests and tools).
Result<Profile, std::string> parse_profile(std::string_view text);
Result<Session, std::string> parse_session(std::string_view text);

}  // namespace zorvanel::api_client
