/*
 * Describes how each manifest record and enumeration is read from JSON. Each enumeration has a
 * table of its texts, and each record has a field table tying a JSON name to a member through
 * read_member or read_hash_format. The read_json overloads hand json::Reader the matching table,
 * and parse_manifest starts from the Manifest table, reaching nested records, lists and optionals
 * through those overloads. Fields marked keep_default may be missing and leave the member at its
 * initializer; every other field is required.
 */
#include "manifest/manifest.hpp"

#include <array>
#include <utility>

namespace zorvanel::manifest {

using json::keep_default;
using json::read_member;

namespace {

// These three names are the only texts mapped to a Side.
constexpr std::array<std::pair<std::string_view, Side>, 3> kSides{{
    {"both", Side::Both},
    {"client", Side::Client},
    {"server", Side::Server},
}};
// These names match hash_format_text's output, so both need changing together when a format is
// added.
constexpr std::array<std::pair<std::string_view, HashFormat>, 3> kHashFormats{{
    {"sha256", HashFormat::Sha256},
    {"sha512", HashFormat::Sha512},
    {"sha1", HashFormat::Sha1},
}};
constexpr std::array<std::pair<std::string_view, ModSource>, 3> kSources{{
    {"mirror", ModSource::Mirror},
    {"modrinth", ModSource::Modrinth},
    {"curseforge", ModSource::Curseforge},
}};

// A hash_format member, read by the manifest's names (json::read_value finds readers
// next to their type, and the digest kinds have none of their own).
template <class Rec, HashFormat Rec::*Member>
bool read_hash_format(json::Reader& r, Rec& rec) {
  // One function serves ModEntry, ExtraEntry and Bundle through the member pointer. For example,
  // read_hash_format<Bundle, &Bundle::hash_format> reads into that one member through the
  // HashFormat overload of read_json below.
  return read_json(r, rec.*Member);
}

// The entries follow Loader's member order, the order the header gives for a record written as an
// array. Both kind and version are required.
constexpr json::Field<Loader> kLoaderFields[] = {
    {"kind", read_member<&Loader::kind>},
    {"version", read_member<&Loader::version>},
};
constexpr json::RecordSpec<Loader> kLoaderSpec{"struct Loader", kLoaderFields};

// The Windows and Linux URLs are required. The macOS URLs and all four digests may be missing and
// then stay empty.
constexpr json::Field<JavaSpec> kJavaFields[] = {
    {"major", read_member<&JavaSpec::major>},
    {"vendor", read_member<&JavaSpec::vendor>},
    {"url_win", read_member<&JavaSpec::url_win>},
    {"url_linux", read_member<&JavaSpec::url_linux>},
    {"url_mac_arm64", read_member<&JavaSpec::url_mac_arm64>, keep_default},
    {"url_mac_x64", read_member<&JavaSpec::url_mac_x64>, keep_default},
    {"sha256_win", read_member<&JavaSpec::sha256_win>, keep_default},
    {"sha256_linux", read_member<&JavaSpec::sha256_linux>, keep_default},
    {"sha256_mac_arm64", read_member<&JavaSpec::sha256_mac_arm64>, keep_default},
    {"sha256_mac_x64", read_member<&JavaSpec::sha256_mac_x64>, keep_default},
};
constexpr json::RecordSpec<JavaSpec> kJavaSpec{"struct JavaSpec", kJavaFields};

// A missing verify_host stays nullopt, which the header says means the host itself.
constexpr json::Field<TlsTunnel> kTlsFields[] = {
    {"host", read_member<&TlsTunnel::host>},
    {"port", read_member<&TlsTunnel::port>},
    {"verify_host", read_member<&TlsTunnel::verify_host>, keep_default},
};
constexpr json::RecordSpec<TlsTunnel> kTlsSpec{"struct TlsTunnel", kTlsFields};

// A missing tls stays nullopt, so the game connects to host and port directly.
constexpr json::Field<ServerSpec> kServerFields[] = {
    {"host", read_member<&ServerSpec::host>},
    {"port", read_member<&ServerSpec::port>},
    {"tls", read_member<&ServerSpec::tls>, keep_default},
};
constexpr json::RecordSpec<ServerSpec> kServerSpec{"struct ServerSpec", kServerFields};

// hash_format has no keep_default, so a mod must name its format even though the member starts as
// Sha256; the same holds for extras and bundles. size, side, source and needs_mirror may be
// missing and default to 0, Both, Mirror and false.
constexpr json::Field<ModEntry> kModFields[] = {
    {"filename", read_member<&ModEntry::filename>},
    {"name", read_member<&ModEntry::name>, keep_default},
    {"url", read_member<&ModEntry::url>},
    {"hash", read_member<&ModEntry::hash>},
    {"hash_format", read_hash_format<ModEntry, &ModEntry::hash_format>},
    {"size", read_member<&ModEntry::size>, keep_default},
    {"side", read_member<&ModEntry::side>, keep_default},
    {"source", read_member<&ModEntry::source>, keep_default},
    {"needs_mirror", read_member<&ModEntry::needs_mirror>, keep_default},
};
constexpr json::RecordSpec<ModEntry> kModSpec{"struct ModEntry", kModFields};

constexpr json::Field<ExtraEntry> kExtraFields[] = {
    {"path", read_member<&ExtraEntry::path>},
    {"url", read_member<&ExtraEntry::url>},
    {"hash", read_member<&ExtraEntry::hash>},
    {"hash_format", read_hash_format<ExtraEntry, &ExtraEntry::hash_format>},
};
constexpr json::RecordSpec<ExtraEntry> kExtraSpec{"struct ExtraEntry", kExtraFields};

// When a bundle is present, every one of its fields is required.
constexpr json::Field<Bundle> kBundleFields[] = {
    {"url", read_member<&Bundle::url>},
    {"hash", read_member<&Bundle::hash>},
    {"hash_format", read_hash_format<Bundle, &Bundle::hash_format>},
    {"size", read_member<&Bundle::size>},
    {"uncompressed_size", read_member<&Bundle::uncompressed_size>},
    {"compression", read_member<&Bundle::compression>},
};
constexpr json::RecordSpec<Bundle> kBundleSpec{"struct Bundle", kBundleFields};

// Only extras, bundle and jvm_args may be missing. A body without "mods", for example, fails with
// the reader's missing-field text.
constexpr json::Field<Manifest> kManifestFields[] = {
    {"schema", read_member<&Manifest::schema>},
    {"modpack", read_member<&Manifest::modpack>},
    {"version", read_member<&Manifest::version>},
    {"minecraft", read_member<&Manifest::minecraft>},
    {"loader", read_member<&Manifest::loader>},
    {"java", read_member<&Manifest::java>},
    {"server", read_member<&Manifest::server>},
    {"mods", read_member<&Manifest::mods>},
    {"extras", read_member<&Manifest::extras>, keep_default},
    {"bundle", read_member<&Manifest::bundle>, keep_default},
    {"jvm_args", read_member<&Manifest::jvm_args>, keep_default},
};
constexpr json::RecordSpec<Manifest> kManifestSpec{"struct Manifest", kManifestFields};

}  // namespace

// The Sha256 case breaks out to a single return after the switch, so any value outside the
// enumerators also maps to Sha256. The two functions below use the same pattern.
crypto::DigestKind digest_kind(HashFormat format) {
  switch (format) {
    case HashFormat::Sha512: return crypto::DigestKind::Sha512;
    case HashFormat::Sha1: return crypto::DigestKind::Sha1;
    case HashFormat::Sha256: break;
  }
  return crypto::DigestKind::Sha256;
}

std::string_view hash_format_text(HashFormat format) {
  switch (format) {
    case HashFormat::Sha512: return "sha512";
    case HashFormat::Sha1: return "sha1";
    case HashFormat::Sha256: break;
  }
  return "sha256";
}

// These names differ from hash_format_text only in their capital first letter.
std::string_view hash_format_name(HashFormat format) {
  switch (format) {
    case HashFormat::Sha512: return "Sha512";
    case HashFormat::Sha1: return "Sha1";
    case HashFormat::Sha256: break;
  }
  return "Sha256";
}

// Each overload binds one type to its table; read_enum and read_record do the matching and report
// failure as false.
bool read_json(json::Reader& r, Side& v) { return r.read_enum(v, json::EnumSpec<Side>{kSides}); }
bool read_json(json::Reader& r, HashFormat& v) { return r.read_enum(v, json::EnumSpec<HashFormat>{kHashFormats}); }
bool read_json(json::Reader& r, ModSource& v) { return r.read_enum(v, json::EnumSpec<ModSource>{kSources}); }
bool read_json(json::Reader& r, Loader& v) { return r.read_record(v, kLoaderSpec); }
bool read_json(json::Reader& r, JavaSpec& v) { return r.read_record(v, kJavaSpec); }
bool read_json(json::Reader& r, TlsTunnel& v) { return r.read_record(v, kTlsSpec); }
bool read_json(json::Reader& r, ServerSpec& v) { return r.read_record(v, kServerSpec); }
bool read_json(json::Reader& r, ModEntry& v) { return r.read_record(v, kModSpec); }
bool read_json(json::Reader& r, ExtraEntry& v) { return r.read_record(v, kExtraSpec); }
bool read_json(json::Reader& r, Bundle& v) { return r.read_record(v, kBundleSpec); }
bool read_json(json::Reader& r, Manifest& v) { return r.read_record(v, kManifestSpec); }

// TRY passes on the reader's error, with its position, unchanged.
Result<Manifest> parse_manifest(std::string_view body) { return TRY(json::parse_record(body, kManifestSpec)); }

}  // namespace zorvanel::manifest
