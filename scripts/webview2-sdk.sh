#!/usr/bin/env bash
# Fetches the WebView2 SDK (the NuGet package Microsoft.Web.WebView2) at the version pinned
# below, checks the package against its recorded SHA-256 and unpacks what the Windows build
# uses into a folder outside the checkout, kept beside the other Windows libraries:
#
#   ${ZORVANEL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvanel-mingw}/webview2-sdk/<version>
#     include/WebView2.h      the SDK's declarations (build/native/include)
#     x64/WebView2Loader.dll  the loader shipped beside zorvanel-launcher.exe (build/native/x64)
#     LICENSE.txt             the package's licence, shipped with the executable as a notice
#
# Its path is the last line of stdout (everything else goes to stderr):
#
#   cmake ... -DZORVANEL_WEBVIEW2_SDK="$(scripts/webview2-sdk.sh)"
#
# The package comes from a NuGet v3 source: $ZORVANEL_NUGET_SOURCE when set (the URL of the
# source's service index, or a local folder holding the .nupkg), else the first enabled source
# of the dotnet client (`dotnet nuget list source`), else, with no dotnet client installed,
# nuget.org's own index, the default source of every NuGet client. The package itself is read from the
# index's package-content resource (PackageBaseAddress/3.0.0). A package whose digest differs
# from the recorded one is refused and nothing is unpacked.
set -euo pipefail

version=1.0.2903.40
sha256=ef128016dd1e51c59178c827ed5b8aa3322c57afa8675d930f8109505542ad74
id=microsoft.web.webview2

cache="${ZORVANEL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvanel-mingw}"
dest="$cache/webview2-sdk/$version"

say() { echo "webview2-sdk: $*" >&2; }
die() { say "$*"; exit 1; }

[ $# -eq 0 ] || { echo "usage: webview2-sdk.sh" >&2; exit 2; }

if [ -f "$dest/.complete" ]; then
  say "reusing $dest"
  echo "$dest"
  exit 0
fi
command -v python3 >/dev/null || die "python3 is needed to read the source's index and the package"

mkdir -p "$cache/webview2-sdk"
exec 8>"$cache/webview2-sdk/.lock"
flock 8
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi

work="$(mktemp -d "$cache/webview2-sdk/.work-XXXXXX")"
trap 'rm -rf "$work"' EXIT
nupkg="$work/$id.$version.nupkg"

source_url="${ZORVANEL_NUGET_SOURCE:-}"
if [ -z "$source_url" ]; then
  if command -v dotnet >/dev/null; then
    # "E <url>" per enabled source, "D <url>" per disabled one.
    source_url="$(DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet nuget list source --format short 2>/dev/null |
      awk '$1 == "E" { print $2; exit }')"
    [ -n "$source_url" ] || die "the dotnet client has no enabled NuGet source; set ZORVANEL_NUGET_SOURCE"
  else
    source_url=https://api.nuget.org/v3/index.json
    say "no dotnet client: the package comes from nuget.org (ZORVANEL_NUGET_SOURCE names another source)"
  fi
fi

if [ -d "$source_url" ]; then
  found="$(find "$source_url" -maxdepth 3 -iname "$id.$version.nupkg" | head -n1)"
  [ -n "$found" ] || die "no $id.$version.nupkg in $source_url"
  cp "$found" "$nupkg"
else
  say "reading the service index $source_url"
  curl -fsSL --retry 3 -o "$work/index.json" "$source_url" || die "could not read the service index $source_url"
  base="$(python3 - "$work/index.json" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    index = json.load(f)
for resource in index.get("resources", []):
    kinds = resource.get("@type")
    kinds = kinds if isinstance(kinds, list) else [kinds]
    if "PackageBaseAddress/3.0.0" in kinds:
        print(resource["@id"].rstrip("/"))
        break
EOF
)" || die "the service index $source_url could not be read as JSON"
  [ -n "$base" ] || die "the service index $source_url names no PackageBaseAddress/3.0.0 resource"
  url="$base/$id/$version/$id.$version.nupkg"
  say "downloading $url"
  curl -fsSL --retry 3 -o "$nupkg" "$url" || die "the source does not serve $id $version ($url)"
fi

got="$(sha256sum "$nupkg" | cut -d' ' -f1)"
[ "$got" = "$sha256" ] || die "$id.$version.nupkg has SHA-256 $got, expected $sha256; refused"

python3 - "$nupkg" "$work/out" <<'EOF' || die "the package could not be unpacked"
import os, sys, zipfile
wanted = {
    "build/native/include/WebView2.h": "include/WebView2.h",
    "build/native/x64/WebView2Loader.dll": "x64/WebView2Loader.dll",
    "LICENSE.txt": "LICENSE.txt",
}
with zipfile.ZipFile(sys.argv[1]) as z:
    names = {n: n for n in z.namelist()}
    for member, target in wanted.items():
        if member not in names:
            sys.exit("missing " + member)
        path = os.path.join(sys.argv[2], target)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with z.open(member) as src, open(path, "wb") as out:
            out.write(src.read())
EOF
echo "$id $version sha256 $sha256" >"$work/out/.complete"
rm -rf "$dest"
mv "$work/out" "$dest"
say "unpacked into $dest"
echo "$dest"
