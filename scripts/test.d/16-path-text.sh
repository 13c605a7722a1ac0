#!/usr/bin/env bash
# Two rules of the sources, checked by type with clang-query 14 (clang-tools-14, which
# scripts/install-deps.sh installs) in one pass over every source of src/ in the build's
# compile_commands.json ($BUILD_DIR, default build/), on all cores (LINT_JOBS to change it;
# arguments: only those sources). Each finding fails the check with file:line.
#
# The path text: on Windows a path made from a narrow string takes the ANSI code page and a
# path's string() answers in it, so a file name such as "мод.jar" is mangled both ways.
# Found are:
#   - a std::filesystem::path constructed from std::string, std::string_view, char* or a char
#     array, explicitly or by an implicit conversion (`dir / name`, a call taking a path, a
#     comparison, an emplace into a container or optional of paths), and `/=`, `+=`, `=`,
#     append, concat or assign of such text onto a path;
#   - path::string(), generic_string() and the implicit conversion of a path to std::string,
#     a path written to a stream or passed to fmt or spdlog (both print its narrow string),
#     std::filesystem::u8path;
#   - a file stream or fopen opened by narrow text instead of a path.
# Paths are made from UTF-8 text by path_from_text and read back by path_to_text
# (src/base/text.hpp), which are the only places allowed to do it. String literals and
# constexpr variables (compile-time text written in the sources, ASCII by convention) may make
# a path; a non-ASCII literal used for a path is not caught. The Linux form of the platform
# layer (src/platform/linux/) is left out: there a path is the system's bytes, it sits below
# src/base (no coroutine either). The Windows build's own sources (its platform form, which
# makes its paths from UTF-16, among them) are checked over its compile database, as
# windows-compile-database.bash says.
#
# The coroutine temporaries: g++ 12 destroys a closure or a braced aggregate that is made in a
# full expression holding a co_await (or co_yield) twice, so each capture or member with a
# destructor (a string, a path, a shared_ptr) is destroyed twice: a double free. Found are,
# in the function of that co_await:
#   - a temporary closure with such a capture (`co_await runtime.blocking([path] { ... })`,
#     a lambda invoked in place in the co_await, one passed to a call beside it);
#   - a temporary braced aggregate with such a member (`co_await send(Request{url})`, `{url}`
#     converted to a parameter's aggregate type);
#   - a variable initialized by braces or a lambda whose initializer holds the co_await
#     (`Request kept{url, co_await pick()}`), whatever its members: await into a variable first.
# A closure or aggregate named before the co_await, a class with a constructor, captures by
# reference and plain members are fine. The check runs first against
# tests/lint/coroutine_temporaries.cpp, whose lines marked "finds:" it must find, and nothing
# else there, so a matcher that stopped matching fails too.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${LINT_JOBS:-$(nproc)}"
query_tool="${CLANG_QUERY:-clang-query-14}"

if ! command -v "$query_tool" >/dev/null 2>&1; then
  echo "path-text: $query_tool is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "path-text: no $database; build first (scripts/build.sh)" >&2
  exit 1
fi

# With arguments, only those sources of the database (paths relative to the checkout).
declare -A only=()
for f in "$@"; do only["$here/${f#"$here"/}"]=1; done
sources=()
while read -r file; do
  if [ "$#" -gt 0 ] && [ -z "${only[$file]:-}" ]; then continue; fi
  if [[ "$file" == "$here/src/"* ]] && [[ "$file" != "$here/src/platform/linux/"* ]]; then sources+=("$file"); fi
done < <(sed -nE 's|^[[:space:]]*"file": "([^"]*)",?$|\1|p' "$database" | sort -u)
if [ "${#sources[@]}" = 0 ] && [ "$#" = 0 ]; then
  echo "path-text: $database names no source of $here/src" >&2
  exit 1
fi
# The Windows build's sources that this one does not compile or compiles otherwise, the
# Windows platform form among them: there a path made from narrow text takes the ANSI code page.
# shellcheck source=windows-compile-database.bash
. "$here/scripts/test.d/windows-compile-database.bash"
windows_build="$(windows_database)" || { echo "path-text: the Windows build could not be configured (above)" >&2; exit 1; }
windows_sources=()
while read -r file; do
  if [ "$#" -gt 0 ] && [ -z "${only[$file]:-}" ]; then continue; fi
  windows_sources+=("$file")
done < <(windows_sources "$database" "$windows_build/compile_commands.json")
windows_args_text="$(windows_clang_args "$windows_build/compile_commands.json")"
mapfile -t windows_args <<<"$windows_args_text"
if [ "$#" -gt 0 ] && [ "$((${#sources[@]} + ${#windows_sources[@]}))" = 0 ]; then
  echo "path-text: neither build's compile database names $*" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# One matcher per line (clang-query reads a command per line). The bound names say what was
# found; only bound nodes are reported.
cat >"$work/query" <<'EOF'
set output diag
set bind-root false
let pathClass cxxRecordDecl(hasName("::std::filesystem::path"))
let narrowChar qualType(anyOf(asString("char"), asString("const char")))
let narrowText qualType(anyOf(hasCanonicalType(pointerType(pointee(narrowChar))), hasCanonicalType(arrayType(hasElementType(narrowChar))), hasCanonicalType(hasDeclaration(classTemplateSpecializationDecl(hasAnyName("::std::basic_string", "::std::basic_string_view"), hasTemplateArgument(0, refersToType(asString("char"))))))))
let constantText ignoringParenImpCasts(anyOf(stringLiteral(), declRefExpr(to(varDecl(isConstexpr())))))
let textArg expr(ignoringImplicit(expr(hasType(narrowText))), unless(constantText))
let ours allOf(unless(isExpansionInSystemHeader()), unless(hasAncestor(functionDecl(hasAnyName("::zorvanel::path_from_text", "::zorvanel::path_to_text")))))
let pathType qualType(hasCanonicalType(hasDeclaration(pathClass)))
let pathHolder qualType(hasCanonicalType(hasDeclaration(classTemplateSpecializationDecl(hasTemplateArgument(0, refersToType(pathType))))))
let fileStream hasAnyName("::std::basic_ifstream", "::std::basic_ofstream", "::std::basic_fstream", "::std::basic_filebuf")
match cxxConstructExpr(ours, hasType(pathType), hasArgument(0, textArg.bind("path_from_narrow_text")))
match cxxOperatorCallExpr(ours, hasAnyOverloadedOperatorName("/=", "+=", "="), hasArgument(0, hasType(pathType)), hasArgument(1, textArg.bind("path_from_narrow_text")))
match cxxMemberCallExpr(ours, on(hasType(pathType)), callee(cxxMethodDecl(hasAnyName("append", "concat", "assign"))), hasArgument(0, textArg.bind("path_from_narrow_text")))
match cxxConstructExpr(ours, hasType(pathHolder), hasArgument(0, textArg.bind("path_from_narrow_text")))
match cxxOperatorCallExpr(ours, hasOverloadedOperatorName("="), hasArgument(0, hasType(pathHolder)), hasArgument(1, textArg.bind("path_from_narrow_text")))
match cxxMemberCallExpr(ours, on(hasType(pathHolder)), callee(cxxMethodDecl(hasAnyName("emplace", "emplace_back", "emplace_front", "emplace_hint", "try_emplace"))), hasAnyArgument(textArg.bind("path_from_narrow_text")))
match callExpr(ours, callee(functionDecl(hasName("::std::filesystem::u8path")))).bind("path_from_narrow_text")
match cxxMemberCallExpr(ours, on(hasType(pathType)), callee(cxxMethodDecl(hasAnyName("string", "generic_string")))).bind("path_as_narrow_text")
match cxxMemberCallExpr(ours, on(hasType(pathType)), callee(cxxConversionDecl())).bind("path_as_narrow_text")
match cxxOperatorCallExpr(ours, hasOverloadedOperatorName("<<"), hasArgument(1, ignoringImplicit(expr(hasType(pathType)).bind("path_as_narrow_text"))))
match callExpr(ours, callee(functionDecl(matchesName("^::(fmt|spdlog)::"))), hasAnyArgument(ignoringImplicit(expr(hasType(pathType)).bind("path_as_narrow_text"))))
match cxxConstructExpr(ours, hasDeclaration(cxxConstructorDecl(ofClass(fileStream))), hasArgument(0, textArg.bind("file_opened_by_narrow_text")))
match cxxMemberCallExpr(ours, callee(cxxMethodDecl(hasName("open"), ofClass(fileStream))), hasArgument(0, textArg.bind("file_opened_by_narrow_text")))
match callExpr(ours, callee(functionDecl(hasAnyName("::fopen", "::freopen"))), hasArgument(0, textArg.bind("file_opened_by_narrow_text")))
let ownCode unless(isExpansionInSystemHeader())
let anyAwait stmt(anyOf(coawaitExpr(), coyieldExpr()))
let inCoroutine forCallable(functionDecl().bind("coroutine"))
let awaitHere stmt(anyOf(coawaitExpr(forCallable(equalsBoundNode("coroutine"))), coyieldExpr(forCallable(equalsBoundNode("coroutine")))))
let inAwaitingExpression hasAncestor(exprWithCleanups(hasDescendant(awaitHere)))
match cxxBindTemporaryExpr(ownCode, has(lambdaExpr().bind("closure_temporary")), inCoroutine, inAwaitingExpression)
match cxxBindTemporaryExpr(ownCode, has(initListExpr().bind("aggregate_temporary")), inCoroutine, inAwaitingExpression)
match declStmt(ownCode, inCoroutine, has(varDecl(hasInitializer(ignoringImplicit(initListExpr())), hasInitializer(hasDescendant(awaitHere))).bind("braced_variable")))
match lambdaExpr(ownCode, hasAnyCapture(capturesVar(varDecl(hasInitializer(anyOf(anyAwait, hasDescendant(anyAwait))))))).bind("awaiting_capture")
EOF

# The build is g++'s: clang is told to ignore the warning options it does not know, and that
# libstdc++'s <coroutine> serves Asio's coroutines. A file clang cannot compile fails the check.
# query_all DATABASE_FOLDER FOUND_FOLDER [EXTRA_ARG...] -- SOURCE...: each source's findings,
# as "file:line:column: name", go to a file of their own in FOUND_FOLDER.
query_all() {
  local db="$1" found="$2" extra=()
  shift 2
  while [ "$1" != -- ]; do extra+=("$1") && shift; done
  shift
  mkdir -p "$found"
  # xargs puts the source last, after the extra arguments.
  printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" bash -c '
    tool="$0" db="$1" query="$2" found="$3" source="${!#}"
    shift 3
    out="$("$tool" -p "$db" -f "$query" --extra-arg=-Wno-unknown-warning-option \
        --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "${@:1:$#-1}" "$source" 2>&1)" || true
    # A matcher clang-query cannot read is told by its line and column in the query.
    if printf "%s\n" "$out" | grep -qE "^[0-9]+:[0-9]+: "; then
      printf "path-text: clang-query cannot read the query:\n%s\n" "$(printf "%s\n" "$out" | grep -E "^[0-9]+:[0-9]+: ")" >&2
      exit 1
    fi
    if printf "%s\n" "$out" | grep -qE "^(Error|.*: (fatal )?error: )"; then
      printf "path-text: %s does not compile for clang:\n%s\n" "$source" "$out" >&2
      exit 1
    fi
    printf "%s\n" "$out" | sed -nE "s|^([^ :]+):([0-9]+):([0-9]+): note: \"([a-z_]+)\" binds here$|\1:\2:\3: \4|p" \
      >"$found/$(printf "%s" "$source" | tr / _).found"' "$query_tool" "$db" "$work/query" "$found" "${extra[@]}"
}

# The planted shapes first, compiled as src/base/runtime.cpp is (the fixture uses the run time).
fixture="$here/tests/lint/coroutine_temporaries.cpp"
mkdir -p "$work/fixture"
python3 - "$database" "$here/src/base/runtime.cpp" "$fixture" >"$work/fixture/compile_commands.json" <<'PY'
import json, sys
database, like, fixture = sys.argv[1:]
entry = next(e for e in json.load(open(database)) if e["file"] == like)
entry["command"] = entry["command"].replace(like, fixture)
entry["file"] = fixture
json.dump([entry], sys.stdout)
PY
query_all "$work/fixture" "$work/fixture-found" -- "$fixture" || { echo "path-text: failed (the fixture above)" >&2; exit 1; }
planted="$(awk 'match($0, /\/\/ finds: [a-z_]+$/) { print FNR, substr($0, RSTART + 10) }' "$fixture" | sort)"
caught="$(sed -nE '/: coroutine$/d; s|^[^:]+:([0-9]+):[0-9]+: ([a-z_]+)$|\1 \2|p' "$work"/fixture-found/*.found | sort -u)"
if [ "$planted" != "$caught" ]; then
  echo "coroutine-temporaries: the check does not find what tests/lint/coroutine_temporaries.cpp plants (line and name):" >&2
  diff <(printf '%s\n' "$planted") <(printf '%s\n' "$caught") | sed -nE 's|^< |  missed: |p;s|^> |  found besides: |p' >&2
  exit 1
fi
echo "coroutine-temporaries: the check finds the $(printf '%s\n' "$planted" | wc -l) shapes planted in tests/lint/coroutine_temporaries.cpp and nothing else there"

echo "path-text: clang-query over ${#sources[@]} sources of src/ and ${#windows_sources[@]} of its Windows build on $jobs cores"
if [ "${#sources[@]}" != 0 ]; then
  query_all "$build" "$work/found" -- "${sources[@]}" || { echo "path-text: failed (the files above)" >&2; exit 1; }
fi
if [ "${#windows_sources[@]}" != 0 ]; then
  query_all "$windows_build" "$work/found-windows" "${windows_args[@]}" -- "${windows_sources[@]}" ||
    { echo "path-text: failed (the files above, in the Windows build)" >&2; exit 1; }
fi

# A header's findings come once per source that includes it. Only findings in the checkout's
# src/ count (the Linux platform form's headers aside).
declare -A advice=(
  [path_from_narrow_text]="path made from narrow text: use path_from_text"
  [path_as_narrow_text]="path read as narrow text: use path_to_text"
  [file_opened_by_narrow_text]="file opened by narrow text: open it by a path made with path_from_text"
  [closure_temporary]="lambda with a capture that has a destructor, made in a full expression holding co_await (g++ 12 destroys it twice): name the lambda first"
  [aggregate_temporary]="braced aggregate with a member that has a destructor, made in a full expression holding co_await (g++ 12 destroys it twice): name it first"
  [braced_variable]="variable initialized by braces that hold co_await (g++ 12 destroys its members twice): await into a variable first"
  [awaiting_capture]="lambda capture initialized by co_await (g++ 12 destroys the captures twice): await into a variable first"
)
mapfile -t found < <(cat "$work"/found/*.found "$work"/found-windows/*.found 2>/dev/null | sed -E "s|^$here/||" \
  | grep -E '^src/' | grep -vE '^src/platform/linux/' | grep -v ': coroutine$' | sort -u -t: -k1,1 -k2,2n -k3,3n)
paths=0 temporaries=0
for f in "${found[@]}"; do
  echo "${f%: *}: ${advice[${f##*: }]}" >&2
  case "${f##*: }" in
    path_* | file_*) paths=$((paths + 1)) ;;
    *) temporaries=$((temporaries + 1)) ;;
  esac
done
if [ "$paths" = 0 ]; then
  echo "path-text: no path is made from or read as narrow text outside path_from_text and path_to_text"
else
  echo "path-text: $paths places make a path from narrow text or read one as it (src/base/text.hpp)" >&2
fi
if [ "$temporaries" = 0 ]; then
  echo "coroutine-temporaries: no closure or braced aggregate with a destructor is made in a full expression holding co_await"
else
  echo "coroutine-temporaries: $temporaries places make a closure or braced aggregate in a full expression holding co_await (src/base/runtime.hpp)" >&2
fi
[ "${#found[@]}" = 0 ]
