/*
 * Turns the account API's request structs into compact JSON bodies, supplies each reply record's
 * field table to the strict record reader, checks that a reply body is exactly one JSON value, and
 * rewrites four parsed replies as JSON for the page. Request bodies go through Body, which opens
 * an object when it is constructed, appends string members in call order and closes the object in
 * done(). Reply tables are function-local statics built on first use and returned by reference, so
 * every read of one reply type shares them.
 */
#include "api_client/records.hpp"

#include <array>

namespace zorvanel::api_client {
namespace {

using json::Field;
using json::Reader;
using json::Writer;

template <class Rec, std::size_t N>
struct Table {
  std::array<Field<Rec>, N> fields;
  json::RecordSpec<Rec> spec;
};

// One writer per body: compact, keys in the order given, string values.
class Body {
 public:
  // The object is opened here so that add() only ever writes members. done() closes it and takes
  // the text, so it must come last and only once per Body.
  Body() { w_.begin_object(); }
  // Every value goes through string(), so a request body never carries a number, bool or null.
  Body& add(std::string_view key, std::string_view value) {
    w_.key(key).string(value);
    return *this;
  }
  std::string done() { return w_.end_object().take(); }

 private:
  Writer w_{false};
};

// Reads a value that may be JSON null. Null clears out and succeeds, and a string fills it.
// Anything else fails and leaves out as it was, because out is assigned only after read_string
// succeeds.
bool read_optional_text(Reader& r, std::optional<std::string>& out) {
  if (r.take_null()) {
    out.reset();
    return true;
  }
  std::string text;
  if (!r.read_string(text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace

// The order of the add() calls is the key order in the output. The signatures cover these exact
// bytes, so reordering the calls changes every signature.
std::string write_body(const RegisterRequest& r) {
  return Body()
      .add("username", r.username)
      .add("password", r.password)
      .add("pubkey_b64", r.pubkey_b64)
      .add("fingerprint_hash", r.fingerprint_hash)
      .done();
}

std::string write_body(const ClaimRequest& r) {
  return Body()
      .add("username", r.username)
      .add("temp_password", r.temp_password)
      .add("pubkey_b64", r.pubkey_b64)
      .add("fingerprint_hash", r.fingerprint_hash)
      .add("device_label", r.device_label)
      .done();
}

std::string write_body(const ChallengeRequest& r) { return Body().add("username", r.username).done(); }

std::string write_body(const LoginRequest& r) {
  return Body().add("username", r.username).add("nonce_b64", r.nonce_b64).add("sig_b64", r.sig_b64).done();
}

// device_label is added even when it is empty, which gives "device_label":"" rather than no key at
// all.
std::string write_body(const TgAuthStartRequest& r) {
  return Body()
      .add("pubkey_b64", r.pubkey_b64)
      .add("fingerprint_hash", r.fingerprint_hash)
      .add("device_label", r.device_label)
      .done();
}

std::string write_body(const IssueTempPasswordRequest& r) { return Body().add("nonce", r.nonce).done(); }

// ---- Reply tables ------------------------------------------------------------------------

#define ZL_TEXT(Rec, member)                                             \
  Field<Rec> {                                                           \
#member, [](Reader & r, Rec & x) { return r.read_string(x.member); } \
  }
// Both macros turn the member name into the JSON key with #member, so renaming a struct member
// also renames the key the reader expects. Each lambda reads the value straight into that member.
#define ZL_I64(Rec, member)                                           \
  Field<Rec> {                                                        \
#member, [](Reader & r, Rec & x) { return r.read_i64(x.member); } \
  }

// Both statics are initialised once, on the first call, and live for the rest of the program, so
// the spec never outlives the field array it is built from.
const json::RecordSpec<RegisterResponse>& ReplySpec<RegisterResponse>::get() {
  static const std::array<Field<RegisterResponse>, 3> fields = {
      ZL_TEXT(RegisterResponse, username), ZL_TEXT(RegisterResponse, uuid), ZL_TEXT(RegisterResponse, server)};
  static const json::RecordSpec<RegisterResponse> spec{"struct RegisterResponse", fields};
  return spec;
}

const json::RecordSpec<ChallengeResponse>& ReplySpec<ChallengeResponse>::get() {
  static const std::array<Field<ChallengeResponse>, 2> fields = {ZL_TEXT(ChallengeResponse, nonce_b64),
                                                                 ZL_I64(ChallengeResponse, expires_at)};
  static const json::RecordSpec<ChallengeResponse> spec{"struct ChallengeResponse", fields};
  return spec;
}

const json::RecordSpec<LoginResponse>& ReplySpec<LoginResponse>::get() {
  static const std::array<Field<LoginResponse>, 2> fields = {ZL_TEXT(LoginResponse, ticket),
                                                             ZL_I64(LoginResponse, expires_in)};
  static const json::RecordSpec<LoginResponse> spec{"struct LoginResponse", fields};
  return spec;
}

const json::RecordSpec<IssueTempPasswordResponse>& ReplySpec<IssueTempPasswordResponse>::get() {
  static const std::array<Field<IssueTempPasswordResponse>, 3> fields = {
      ZL_TEXT(IssueTempPasswordResponse, username), ZL_TEXT(IssueTempPasswordResponse, temp_password),
      ZL_I64(IssueTempPasswordResponse, expires_at)};
  static const json::RecordSpec<IssueTempPasswordResponse> spec{"struct IssueTempPasswordResponse", fields};
  return spec;
}

const json::RecordSpec<TgAuthStartResponse>& ReplySpec<TgAuthStartResponse>::get() {
  static const std::array<Field<TgAuthStartResponse>, 2> fields = {ZL_TEXT(TgAuthStartResponse, url),
                                                                   ZL_TEXT(TgAuthStartResponse, token)};
  static const json::RecordSpec<TgAuthStartResponse> spec{"struct TgAuthStartResponse", fields};
  return spec;
}

// size_bytes is unsigned, so its entry is written out with read_u64, which neither macro uses.
const json::RecordSpec<UploadSkinResponse>& ReplySpec<UploadSkinResponse>::get() {
  static const std::array<Field<UploadSkinResponse>, 4> fields = {
      ZL_TEXT(UploadSkinResponse, username), ZL_TEXT(UploadSkinResponse, sha256), ZL_TEXT(UploadSkinResponse, model),
      Field<UploadSkinResponse>{"size_bytes",
                                [](Reader& r, UploadSkinResponse& x) { return r.read_u64(x.size_bytes); }}};
  static const json::RecordSpec<UploadSkinResponse> spec{"struct UploadSkinResponse", fields};
  return spec;
}

// reason is the only entry with a second callable, which clears the optional without reading
// anything. read_optional_text turns a null value into that same empty state.
const json::RecordSpec<FingerprintBannedError>& ReplySpec<FingerprintBannedError>::get() {
  static const std::array<Field<FingerprintBannedError>, 3> fields = {
      ZL_TEXT(FingerprintBannedError, error),
      Field<FingerprintBannedError>{
          "reason", [](Reader& r, FingerprintBannedError& x) { return read_optional_text(r, x.reason); },
          [](FingerprintBannedError& x) { x.reason.reset(); }},
      ZL_TEXT(FingerprintBannedError, challenge)};
  static const json::RecordSpec<FingerprintBannedError> spec{"struct FingerprintBannedError", fields};
  return spec;
}

#undef ZL_TEXT
#undef ZL_I64

// read_raw copies the first value's text, and finish() then requires that only white space
// remains. So "  [1,2] " gives "[1,2]", while "{} {}" fails. Either failure returns the reader's
// own error.
Result<std::string, json::Error> read_any_json(std::string_view body) {
  Reader reader(body);
  std::string raw;
  if (!reader.read_raw(raw) || !reader.finish()) return fail(reader.error());
  return raw;
}

// ---- Page results ------------------------------------------------------------------------

std::string page_json(const RegisterResponse& r) {
  // The page gets a fresh object built from the parsed record, so only these keys, in this order,
  // reach it, whatever else the reply carried.
  return Writer(false)
      .begin_object()
      .key("username")
      .string(r.username)
      .key("uuid")
      .string(r.uuid)
      .key("server")
      .string(r.server)
      .end_object()
      .take();
}

std::string page_json(const LoginResponse& r) {
  return Writer(false)
      .begin_object()
      .key("ticket")
      .string(r.ticket)
      .key("expires_in")
      .i64(r.expires_in)
      .end_object()
      .take();
}

std::string page_json(const IssueTempPasswordResponse& r) {
  return Writer(false)
      .begin_object()
      .key("username")
      .string(r.username)
      .key("temp_password")
      .string(r.temp_password)
      .key("expires_at")
      .i64(r.expires_at)
      .end_object()
      .take();
}

// size_bytes is written with u64, so values above the signed 64-bit range keep their full size.
std::string page_json(const UploadSkinResponse& r) {
  return Writer(false)
      .begin_object()
      .key("username")
      .string(r.username)
      .key("sha256")
      .string(r.sha256)
      .key("model")
      .string(r.model)
      .key("size_bytes")
      .u64(r.size_bytes)
      .end_object()
      .take();
}

}  // namespace zorvanel::api_client
