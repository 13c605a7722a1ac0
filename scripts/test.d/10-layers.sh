#!/usr/bin/env bash
# The layers of src/: no include cycle between its folders. Each file's includes of the
# form "folder/..." name the folder it depends on; a cycle anywhere in that graph fails,
# naming the folders on it and one include of each step.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here/src"

# One line per edge: "from to file:line".
edges() {
  grep -rn --include='*.cpp' --include='*.hpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' . |
    sed -E 's|^\./(([^/:]+)[^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"(([a-z_]+)/[^"]*)".*|\2 \4 \1(\3)|' |
    awk '$1 != $2 && system("test -d " $2) == 0' | sort -u -k1,2
}

edges | awk '
  { if (!(($1, $2) in where)) { where[$1, $2] = $3; out[$1] = out[$1] " " $2 } nodes[$1]; nodes[$2] }
  function visit(n,    i, k, list, m, j, cycle) {
    state[n] = 1; stack[++depth] = n
    k = split(out[n], list, " ")
    for (i = 1; i <= k; i++) {
      m = list[i]
      if (state[m] == 1) {
        cycle = ""
        for (j = depth; j >= 1 && stack[j] != m; j--) ;
        for (; j <= depth; j++) cycle = cycle stack[j] " -> "
        print "layers: include cycle: " cycle m > "/dev/stderr"
        for (j = depth; j >= 1 && stack[j] != m; j--) ;
        for (; j < depth; j++) print "  " stack[j] " -> " stack[j + 1] ": " where[stack[j], stack[j + 1]] > "/dev/stderr"
        print "  " n " -> " m ": " where[n, m] > "/dev/stderr"
        found = 1
      } else if (!state[m]) visit(m)
    }
    state[n] = 2; depth--
  }
  END {
    for (n in nodes) if (!state[n]) visit(n)
    if (found) exit 1
    c = 0; for (n in nodes) c++
    print "layers: no include cycle between the " c " folders of src/"
  }'
