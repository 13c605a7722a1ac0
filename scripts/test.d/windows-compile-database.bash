# Sourced by 15-lint.sh and 16-path-text.sh (not a suite of its own): their pass over the
# Windows build's compile database, that of 40-windows.sh's launcher library, made by a
# configure-only run of it ($BUILD_DIR/windows/lib; the first one builds the Windows
# libraries of scripts/windows-deps.sh, which 40-windows.sh then finds built).
#
# The sources it looks at: those of src/ that only the Windows build compiles (the Windows
# platform form, the Win32 host, the executable's load configuration), and those of both
# builds that have a part of their own for Windows (an `_WIN32` in the file); the rest reads
# the same to clang in both builds and is looked at in the Linux pass.

# windows_database: configures the Windows build and prints its folder.
windows_database() {
  bash "$here/scripts/test.d/40-windows.sh" --configure-only | tail -n 1
}

# windows_sources LINUX_DATABASE WINDOWS_DATABASE: the sources of the Windows pass, one a line.
windows_sources() {
  local linux_db="$1" windows_db="$2" file
  local -A in_linux=()
  while read -r file; do in_linux[$file]=1; done < <(sed -nE 's|^[[:space:]]*"file": "([^"]*)",?$|\1|p' "$linux_db")
  while read -r file; do
    [[ "$file" == "$here/src/"* ]] || continue
    if [ -z "${in_linux[$file]:-}" ] || grep -q '_WIN32' "$file"; then printf '%s\n' "$file"; fi
  done < <(sed -nE 's|^[[:space:]]*"file": "([^"]*)",?$|\1|p' "$windows_db" | sort -u)
}

# windows_clang_args WINDOWS_DATABASE: the arguments that let clang read the mingw-w64
# compiler's commands, one a line: the target, and the compiler's own header folders in
# place of the host's (Debian's clang looks for the target's C++ headers elsewhere), with
# clang's own intrinsics headers in place of GCC's.
windows_clang_args() {
  local compiler target line
  compiler="$(sed -nE '/^[[:space:]]*"command": "[^ "]*mingw32/{s|^[[:space:]]*"command": "([^ "]+) .*|\1|p;q}' "$1")"
  [ -x "$compiler" ] || { echo "no mingw-w64 compiler in the commands of $1" >&2; return 1; }
  target="$("$compiler" -dumpmachine)"
  printf '%s\n' "--extra-arg=--target=$target" --extra-arg=-nostdinc
  while read -r line; do
    line="$(realpath -m "$line")"
    case "$line" in
      */lib/gcc/*/include) printf '%s\n' "--extra-arg=-isystem$(clang-14 -print-resource-dir)/include" ;;
      */lib/gcc/*/include-fixed) ;;
      *) printf '%s\n' "--extra-arg=-isystem$line" ;;
    esac
  done < <("$compiler" -x c++ -E -v - </dev/null 2>&1 | sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' |
    sed '1d;$d;s/^ *//')
}
