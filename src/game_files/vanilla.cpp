/*
 * Finds the vanilla version a loader version builds on, and downloads its version file and client
 * jar only when they are missing on disk. fetch_vanilla_version reads the loader's version file
 * and takes the vanilla id from it. It builds versions/<id>/ and, when the version file is absent,
 * fetches the vendor's version list on the blocking pool, finds the id's entry and downloads the
 * file that entry points to. The vanilla file is then read, because its "downloads"."client" entry
 * supplies the jar's URL and SHA-1, so the version file step must come before the jar step.
 */
#include "game_files/vanilla.hpp"

#include <system_error>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/progress_steps.hpp"
#include "base/download.hpp"
#include "base/fs.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "game_files/detail/download.hpp"
#include "mirror/mirror.hpp"

namespace zorvanel::game_files {
namespace {

using Json = nlohmann::json;

// One entry of the version list: the URL of its version file and, when the list gives one, the
// SHA-1 the download must match. An absent "sha1", or one that is not text, leaves it empty.
struct ListedVersion {
  std::string url;
  std::optional<std::string> sha1;
};

// The version list's entry for `id`: the first whose "id" equals it.
Result<ListedVersion> find_listed_version(const Json& list, const std::string& id) {
  const Json* versions = json_member(list, "versions");
  if (!versions || !versions->is_array()) return fail("no versions array");
  // Entries without a text "id" are passed over, but the first matching entry is final: a missing
  // url fails instead of looking further. For example, with entries {"id":"1.21.1"} and
  // {"id":"1.21.1","url":"u"}, a search for "1.21.1" fails on the first one.
  for (const Json& entry : *versions) {
    const Json* entry_id = json_member(entry, "id");
    if (!entry_id || !entry_id->is_string() || entry_id->get_ref<const std::string&>() != id) continue;
    std::optional<std::string> url = json_text(entry, "url");
    if (!url) return fail("version entry missing url");
    return ListedVersion{std::move(*url), json_text(entry, "sha1")};
  }
  return fail("vanilla version " + id + " not in mojang manifest");
}

// Blocking: fetch_vanilla_version runs it on the runtime's pool through try_blocking. The body is
// held in memory under kVersionListSizeCap and then parsed with the same strict reader as the
// version files.
Result<Json> fetch_version_list(const http::Client& client, const std::string& url) {
  download::Request request{url, download::ToMemory{}, {}};
  request.checks.cap = download::SizeCap{kVersionListSizeCap, true};
  const download::Done reply = TRY(download::fetch(client, std::move(request)));
  return parse_version_file(reply.body);
}

}  // namespace

std::string vanilla_id_of(const VersionDocument& loader, const std::string& minecraft) {
  return json_text(loader, "inheritsFrom").value_or(minecraft);
}

std::string version_list_url(const BuildSettings& settings) {
  return mirror::mirror_base(settings) + "/" + settings.mirrored_hosts.version_meta +
         "/mc/game/version_manifest_v2.json";
}

asio::awaitable<Result<VanillaVersion>> fetch_vanilla_version(const Context& ctx, const Paths& paths,
                                                              const manifest::Manifest& manifest,
                                                              std::filesystem::path loader_file) {
  using Out = Result<VanillaVersion>;
  VanillaVersion out;
  CO_AWAIT_TRY_INTO(out.loader, read_version_file(ctx.runtime, loader_file));
  out.id = vanilla_id_of(out.loader, manifest.minecraft);
  // The id comes from the loader's file and becomes a folder and file name, so one holding a
  // separator, ":", "." or ".." is refused before any path is built.
  if (!safe_folder_name(out.id)) co_return Out(fail("vanilla version " + out.id + " cannot name a folder"));
  const std::filesystem::path folder = paths.game_dir / "versions" / path_from_text(out.id);
  out.version_file = folder / path_from_text(out.id + ".json");
  out.client_jar = folder / path_from_text(out.id + ".jar");
  {
    // The folder is created up front, even when both files already exist; a folder that already
    // exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) co_return Out(fail(fs::error_text(ec)));
  }

  // Presence alone counts here: a version file or jar that is already on disk is never checked
  // again against its SHA-1.
  if (!fs::is_present(out.version_file)) {
    emit_progress(ctx.shell, steps::kVanillaMeta, out.id);
    CO_TRY_INTO(http::Client client, mirror::mirror_http_client(ctx));
    // The lambda owns copies of the client and of the URL for its run on the blocking pool.
    auto get_list = [client, url = version_list_url(ctx.settings)] { return fetch_version_list(client, url); };
    CO_AWAIT_TRY_INTO(Json list, ctx.runtime.try_blocking(std::move(get_list)));
    CO_TRY_INTO(ListedVersion listed, find_listed_version(list, out.id));
    CO_AWAIT_TRY(
        download_to_part(ctx, mirror::mirror_url(ctx.settings, listed.url), out.version_file, sha1_check(listed.sha1)));
  }
  // The file is read whether it was just downloaded or was already there, because the jar step
  // below needs its downloads entry.
  CO_AWAIT_TRY_INTO(out.vanilla, read_version_file(ctx.runtime, out.version_file));

  if (!fs::is_present(out.client_jar)) {
    const Json* downloads = json_member(out.vanilla, "downloads");
    const Json* client_entry = downloads ? json_member(*downloads, "client") : nullptr;
    // Any level may be missing or not an object; json_member and json_text answer nothing then, so
    // every gap ends in the one failure below.
    std::optional<std::string> url = client_entry ? json_text(*client_entry, "url") : std::nullopt;
    if (!url) co_return Out(fail("vanilla.downloads.client.url missing"));
    const std::string mirrored = mirror::mirror_url(ctx.settings, *url);
    emit_progress(ctx.shell, steps::kClientJar);
    CO_AWAIT_TRY(download_to_part(ctx, mirrored, out.client_jar, sha1_check(json_text(*client_entry, "sha1"))));
  }
  co_return Out(std::move(out));
}

}  // namespace zorvanel::game_files
