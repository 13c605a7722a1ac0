// The modpack manifest: the launcher server's description of what a channel's game folder
// must hold (mods, extra files, an optional pre-packed bundle of the mods) and how the game
// is started (loader, vanilla version, Java runtime, server, extra JVM arguments).
//
// The launcher only reads manifests, with the strict record rules of base/json_record:
// each record comes as an object or as an array of its values in the declared order below,
// optional members (bundle, tls, verify_host) are also absent when null, and nothing else
// accepts null. A Manifest lives in memory for one Play run; nothing of it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/json_record.hpp"
#include "result/result.hpp"

namespace zorvanel::manifest {

// Which side a mod belongs to; server mods are never installed.
enum class Side : std::uint8_t { Both = 0, Client = 1, Server = 2 };
// The digest a manifest names for a file's expected hash.
enum class HashFormat : std::uint8_t { Sha256 = 0, Sha512 = 1, Sha1 = 2 };
// The launcher's digest of that format.
crypto::DigestKind digest_kind(HashFormat format);
// Where a mod comes from; read and carried, used by nothing.
enum class ModSource : std::uint8_t { Mirror = 0, Modrinth = 1, Curseforge = 2 };

// "sha256", "sha512", "sha1": the form in the manifest.
std::string_view hash_format_text(HashFormat format);
// "Sha256", "Sha512", "Sha1": the form in error texts.
std::string_view hash_format_name(HashFormat format);

struct Loader {
  std::string kind;
  std::string version;  // the loader id is "neoforge-" + version
};

struct JavaSpec {
  std::uint32_t major = 0;
  std::string vendor;
  std::string url_win;  // empty: no runtime to download
  std::string url_linux;
  std::string url_mac_arm64;
  std::string url_mac_x64;
  std::string sha256_win;
  std::string sha256_linux;
  std::string sha256_mac_arm64;
  std::string sha256_mac_x64;
};

struct TlsTunnel {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> verify_host;  // absent: host; an empty text counts as present
};

struct ServerSpec {
  std::string host;
  std::uint16_t port = 0;
  std::optional<TlsTunnel> tls;  // present: the game goes through the local TLS tunnel
};

struct ModEntry {
  std::string filename;  // file name in the game folder's "mods"
  std::string name;
  std::string url;  // downloaded unchanged
  std::string hash;
  HashFormat hash_format = HashFormat::Sha256;
  std::uint64_t size = 0;
  Side side = Side::Both;
  ModSource source = ModSource::Mirror;
  bool needs_mirror = false;
};

struct ExtraEntry {
  std::string path;  // relative to the game folder; unsafe paths are refused by the sync
  std::string url;
  std::string hash;
  HashFormat hash_format = HashFormat::Sha256;
};

struct Bundle {
  std::string url;
  std::string hash;
  HashFormat hash_format = HashFormat::Sha256;
  std::uint64_t size = 0;  // bytes of the archive, for the messages and the progress
  std::uint64_t uncompressed_size = 0;
  std::string compression;  // shown only; the bundle is always an xz-compressed tar
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string modpack;
  std::string version;
  std::string minecraft;
  Loader loader;
  JavaSpec java;
  ServerSpec server;
  std::vector<ModEntry> mods;
  std::vector<ExtraEntry> extras;
  std::optional<Bundle> bundle;
  std::vector<std::string> jvm_args;
};

// Reads a manifest body exactly as received. The error is the reader's text with its
// position, e.g. "missing field `mods` at line 1 column 250".
Result<Manifest> parse_manifest(std::string_view body);

// The readers of each record and enumeration (found by json::read_value; the one of
// HashFormat only by its records).
bool read_json(json::Reader& r, Side& v);
bool read_json(json::Reader& r, HashFormat& v);
bool read_json(json::Reader& r, ModSource& v);
bool read_json(json::Reader& r, Loader& v);
bool read_json(json::Reader& r, JavaSpec& v);
bool read_json(json::Reader& r, TlsTunnel& v);
bool read_json(json::Reader& r, ServerSpec& v);
bool read_json(json::Reader& r, ModEntry& v);
bool read_json(json::Reader& r, ExtraEntry& v);
bool read_json(json::Reader& r, Bundle& v);
bool read_json(json::Reader& r, Manifest& v);

}  // namespace zorvanel::manifest
