/*
 * Reads and writes the signed-in Profile and the Session as JSON records. Static field specs drive
 * parsing, and read_text sorts a file into absent, unreadable or text before any parsing happens.
 * load_profile and load_session share that step but report errors differently. save_profile
 * serialises the profile, then writes it while holding a mutex kept per Context.
 */
#include "api_client/profile.hpp"

#include <array>
#include <mutex>

#include "core/context.hpp"
#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

namespace zorvanel::api_client {
namespace {

using json::Field;
using json::Reader;

const json::RecordSpec<Profile>& profile_spec() {
  // Function-local statics, built once on first use; the language guarantees this initialisation
  // happens once even with concurrent callers.
  static const std::array<Field<Profile>, 5> fields = {
      Field<Profile>{"username", [](Reader& r, Profile& p) { return r.read_string(p.username); }},
      Field<Profile>{"uuid", [](Reader& r, Profile& p) { return r.read_string(p.uuid); }},
      Field<Profile>{"pubkey_b64", [](Reader& r, Profile& p) { return r.read_string(p.pubkey_b64); }},
      Field<Profile>{"server", [](Reader& r, Profile& p) { return r.read_string(p.server); }},
      Field<Profile>{"registered_at", [](Reader& r, Profile& p) { return r.read_i64(p.registered_at); }},
  };
  static const json::RecordSpec<Profile> spec{"struct Profile", fields};
  return spec;
}

const json::RecordSpec<Session>& session_spec() {
  static const std::array<Field<Session>, 4> fields = {
      Field<Session>{"nickname", [](Reader& r, Session& s) { return r.read_string(s.nickname); }},
      Field<Session>{"session_token", [](Reader& r, Session& s) { return r.read_string(s.session_token); }},
      Field<Session>{"issued_at", [](Reader& r, Session& s) { return r.read_i64(s.issued_at); }},
      Field<Session>{"expires_at", [](Reader& r, Session& s) { return r.read_i64(s.expires_at); }},
  };
  static const json::RecordSpec<Session> spec{"struct Session", fields};
  return spec;
}

// Saves with one context run one at a time.
struct SaveLock {
  std::mutex mutex;
};

// The mutex lives in the Context's SaveLock instance, so every save through the same Context
// shares it.
std::mutex& save_lock(const Context& ctx) { return ctx.instance<SaveLock>().mutex; }

enum class TextRead { Absent, Read, Failed };

// The file's text: absent when its metadata cannot be read, an error text when it cannot
// be read or is not UTF-8.
TextRead read_text(const std::filesystem::path& file, std::string& text, std::string& error) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  // Any failure to read the metadata counts as Absent, not as an error. The returned status itself
  // is discarded.
  if (ec) return TextRead::Absent;
  auto content = fs::read_text_file(file);
  if (!content) {
    error = content.error();
    return TextRead::Failed;
  }
  // Content that reads but is not UTF-8 is a failure with its own fixed text, not Absent.
  if (!is_valid_utf8(*content)) {
    error = "stream did not contain valid UTF-8";
    return TextRead::Failed;
  }
  text = std::move(*content);
  return TextRead::Read;
}

}  // namespace

// The kind picks the prefix: Io gives "io: " plus the text, and every other kind gives "json: ".
std::string ProfileError::display() const { return (kind == Kind::Io ? "io: " : "json: ") + text; }

Result<Profile, std::string> parse_profile(std::string_view text) {
  // On a parse failure TRY returns the reader's message as the error; otherwise the record is
  // passed through.
  return TRY(json::parse_record<Profile>(text, profile_spec()));
}

Result<Session, std::string> parse_session(std::string_view text) {
  return TRY(json::parse_record<Session>(text, session_spec()));
}

Result<std::optional<Profile>, ProfileError> load_profile(const std::filesystem::path& file) {
  std::string text, error;
  switch (read_text(file, text, error)) {
    // A file that is absent is a success holding nullopt, unlike a file that is present but
    // unreadable, which fails.
    case TextRead::Absent: return std::optional<Profile>();
    case TextRead::Failed: return fail(ProfileError::io(error));
    case TextRead::Read: break;
  }
  auto profile = parse_profile(text);
  // Profile keeps I/O and parse failures apart by kind. load_session below puts both into one
  // plain error text.
  if (!profile) return fail(ProfileError::json(profile.error()));
  return std::optional<Profile>(std::move(profile).value());
}

Result<std::optional<Session>> load_session(const std::filesystem::path& file) {
  std::string text, error;
  switch (read_text(file, text, error)) {
    case TextRead::Absent: return std::optional<Session>();
    case TextRead::Failed: return fail(error);
    case TextRead::Read: break;
  }
  return std::optional<Session>(TRY(parse_session(text)));
}

std::string profile_json(const Profile& p, bool pretty) {
  // Keys are always written in the same fixed order, the order the spec reads them in. pretty
  // changes only the layout.
  return json::Writer(pretty)
      .begin_object()
      .key("username")
      .string(p.username)
      .key("uuid")
      .string(p.uuid)
      .key("pubkey_b64")
      .string(p.pubkey_b64)
      .key("server")
      .string(p.server)
      .key("registered_at")
      .i64(p.registered_at)
      .end_object()
      .take();
}

std::string session_json(const Session& s) {
  // The session form is always compact; it has no pretty option.
  return json::Writer(false)
      .begin_object()
      .key("nickname")
      .string(s.nickname)
      .key("session_token")
      .string(s.session_token)
      .key("issued_at")
      .i64(s.issued_at)
      .key("expires_at")
      .i64(s.expires_at)
      .end_object()
      .take();
}

Result<void, ProfileError> save_profile(const Context& ctx, const std::filesystem::path& file, const Profile& profile) {
  // The text is built before the lock is taken, so the mutex is held only for the disk work.
  const std::string bytes = profile_json(profile, true);
  std::lock_guard lock(save_lock(ctx));
  std::error_code ec;
  // Folders that already exist are not an error; only a real failure returns Io.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(ProfileError::io(fs::error_text(ec)));
  // A failed write returns Io with the file layer's text, and the mutex is released on return.
  auto written = fs::write_file_atomic(file, bytes);
  if (!written) return fail(ProfileError::io(written.error()));
  return {};
}

}  // namespace zorvanel::api_client
