/*
 * Reads and writes the updater's JSON records through the json record helpers. Each record has a
 * table of fields naming its key, its member reader and, with keep_default, that it may be
 * missing, and read_record or parse_record applies that table. Platform maps are read by hand
 * through read_map. The writers emit every field in table order, empty ones included, and write
 * changelog entries through write_release.
 */
#include "updater/update_records.hpp"

namespace zorvanel::updater {

// Found by argument-dependent lookup when a list of releases is read.
bool read_json(json::Reader& r, ReleaseEntry& v);

namespace {

using json::Field;
using json::keep_default;
using json::read_member;
using json::Reader;
using json::RecordSpec;

// Declared ahead so read_platforms can call it before kPayloadSpec, which its body needs, is
// defined.
bool read_json(Reader& r, PlatformPayload& v);

// A map from platform key to package; a repeated key keeps the later entry.
bool read_platforms(Reader& r, Platforms& out) {
  // Cleared first so entries already in the target never mix with the ones read.
  out.clear();
  return r.read_map([&out](Reader& rr, std::string&& key) {
    PlatformPayload payload;
    if (!read_json(rr, payload)) return false;
    // insert_or_assign lets a repeated key replace the earlier payload; a payload that fails to
    // read makes the callback return false.
    out.insert_or_assign(std::move(key), std::move(payload));
    return true;
  });
}

// Adapts read_platforms to the field-reader shape for any record with a platforms member, so
// ReleaseEntry and UpdateManifest both use it.
template <class Rec>
bool read_platforms_field(Reader& r, Rec& rec) {
  return read_platforms(r, rec.platforms);
}

// No keep_default here, so a payload missing either url or sig fails.
constexpr Field<PlatformPayload> kPayloadFields[] = {
    {"url", read_member<&PlatformPayload::url>},
    {"sig", read_member<&PlatformPayload::sig>},
};
constexpr RecordSpec<PlatformPayload> kPayloadSpec{"struct PlatformPayload", kPayloadFields};

constexpr Field<ReleaseEntry> kReleaseFields[] = {
    {"version", read_member<&ReleaseEntry::version>},
    {"url", read_member<&ReleaseEntry::url>, keep_default},
    {"sig", read_member<&ReleaseEntry::sig>, keep_default},
    {"notes", read_member<&ReleaseEntry::notes>, keep_default},
    {"pub_date", read_member<&ReleaseEntry::pub_date>, keep_default},
    {"platforms", read_platforms_field<ReleaseEntry>, keep_default},
};
constexpr RecordSpec<ReleaseEntry> kReleaseSpec{"struct ReleaseEntry", kReleaseFields};

// releases goes through read_member, which finds read_json for ReleaseEntry by argument-dependent
// lookup; that is why that overload is declared outside the anonymous namespace.
constexpr Field<UpdateManifest> kManifestFields[] = {
    {"version", read_member<&UpdateManifest::version>},
    {"url", read_member<&UpdateManifest::url>, keep_default},
    {"sig", read_member<&UpdateManifest::sig>, keep_default},
    {"notes", read_member<&UpdateManifest::notes>, keep_default},
    {"pub_date", read_member<&UpdateManifest::pub_date>, keep_default},
    {"releases", read_member<&UpdateManifest::releases>, keep_default},
    {"platforms", read_platforms_field<UpdateManifest>, keep_default},
};
constexpr RecordSpec<UpdateManifest> kManifestSpec{"struct UpdateManifest", kManifestFields};

constexpr Field<UpdateInfo> kInfoFields[] = {
    {"available", read_member<&UpdateInfo::available>},
    {"current_version", read_member<&UpdateInfo::current_version>},
    {"latest_version", read_member<&UpdateInfo::latest_version>},
    {"notes", read_member<&UpdateInfo::notes>},
    {"url", read_member<&UpdateInfo::url>},
    {"sig", read_member<&UpdateInfo::sig>},
    {"changelog", read_member<&UpdateInfo::changelog>, keep_default},
};
constexpr RecordSpec<UpdateInfo> kInfoSpec{"struct UpdateInfo", kInfoFields};

bool read_json(Reader& r, PlatformPayload& v) { return r.read_record(v, kPayloadSpec); }

// An empty map is written as {}, and keys come out in the map's sorted order.
void write_platforms(json::Writer& w, const Platforms& platforms) {
  w.begin_object();
  for (const auto& [key, payload] : platforms) {
    w.key(key).begin_object().key("url").string(payload.url).key("sig").string(payload.sig).end_object();
  }
  w.end_object();
}

void write_release(json::Writer& w, const ReleaseEntry& r) {
  w.begin_object()
      .key("version")
      .string(r.version)
      .key("url")
      .string(r.url)
      .key("sig")
      .string(r.sig)
      .key("notes")
      .string(r.notes)
      .key("pub_date")
      .string(r.pub_date)
      .key("platforms");
  write_platforms(w, r.platforms);
  w.end_object();
}

}  // namespace

// Outside the anonymous namespace so it matches the declaration at the top.
bool read_json(Reader& r, ReleaseEntry& v) { return r.read_record(v, kReleaseSpec); }

Result<UpdateManifest, json::Error> read_update_manifest(std::string_view body) {
  return json::parse_record(body, kManifestSpec);
}

Result<UpdateInfo, json::Error> read_update_info(std::string_view json_text) {
  // Read as the page's object holds it (a repeated key's later value in its first place),
  // then by the record rules.
  const std::string collapsed = TRY(json::collapse_repeated_keys(json_text));
  return json::parse_record(collapsed, kInfoSpec);
}

std::string check_update_info_arg(std::string_view json_value) {
  auto info = read_update_info(json_value);
  return info ? std::string() : info.error().message;
}

std::string write_update_info(const UpdateInfo& info) {
  json::Writer w;
  w.begin_object()
      .key("available")
      .boolean(info.available)
      .key("current_version")
      .string(info.current_version)
      .key("latest_version")
      .string(info.latest_version)
      .key("notes")
      .string(info.notes)
      .key("url")
      .string(info.url)
      .key("sig")
      .string(info.sig)
      .key("changelog")
      .begin_array();
  // Each changelog entry carries all six of its keys, empty ones included, and reads back through
  // kReleaseSpec.
  for (const ReleaseEntry& r : info.changelog) write_release(w, r);
  w.end_array().end_object();
  return w.take();
}

std::string write_update_progress(const UpdateProgress& progress) {
  json::Writer w;
  w.begin_object().key("downloaded").u64(progress.downloaded).key("total").u64(progress.total).end_object();
  return w.take();
}

}  // namespace zorvanel::updater
