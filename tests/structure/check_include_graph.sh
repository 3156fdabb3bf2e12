#!/usr/bin/env bash
# Checks that the engine's folders include each other in one direction only, and that what sits
# above the engine (the front ends and their jobs) reaches it through its public header alone.
#
# Usage: check_include_graph.sh [PROJECT_ROOT]
# Exit status: 0 when the graph is clean, 1 when it breaks a rule, 2 when PROJECT_ROOT is not
# a project tree.
#
# A folder may include headers of its own folder and of the folders below it in FOLDER_ORDER.
# Keeping the layering one-way is what lets a lower folder be built, tested and reasoned about
# without the folders above it; once one upward include slips in, cycles follow.

set -euo pipefail

# Bottom to top. A new engine folder is an error until it gets its place here.
FOLDER_ORDER="platform engine/layout engine/udf engine/iso9660 engine/production engine/device engine/operations engine/component"

# The engine's public header. Code inside the engine that reaches for it depends on the whole
# engine at once, so only its own folder may include it.
PUBLIC_HEADER="engine/component/kbpKilnBPro.h"

# Folders above the engine. The component's members are their only door: they include no
# engine header but the public one, and reach into neither of the component's records
# (Device, CDFiles), so that the engine can change inside without them noticing.
FRONT_ENDS="app jobs tools/morvik-cli"

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${1:-$script_dir/../..}
if [[ ! -d $root/engine || ! -d $root/platform ]]; then
  echo "check_include_graph: $root has no engine/ and platform/ folders" >&2
  exit 2
fi
root=$(cd "$root" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Shared by both awk passes so a path always lands in the same folder. Deeper subfolders belong
# to their engine folder; a path directly under engine/ has no folder of its own and stays
# "engine", which is unknown on purpose.
folder_awk='
function folder_of(p,    a, n) {
  n = split(p, a, "/")
  if (a[1] == "engine") return (n >= 3) ? "engine/" a[2] : "engine"
  return a[1]
}
'

# Shared by the passes that resolve an include to a path from the project root.
path_awk='
function normalize(p,    a, n, i, out, k, r) {
  n = split(p, a, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (a[i] == "" || a[i] == ".") continue
    if (a[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = a[i]
  }
  r = ""
  for (i = 1; i <= k; i++) r = r (i > 1 ? "/" : "") out[i]
  return r
}
function dir_of(p) {
  if (p !~ /\//) return "."
  sub(/\/[^\/]*$/, "", p)
  return p
}
'


cd "$root"
files=()
while IFS= read -r f; do files+=("$f"); done < <(
  find platform engine -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
    -o -name '*.inl' \) | LC_ALL=C sort)

# Pass 1: one "F" record per file and one "I" record per project include, with the included
# path resolved to the project root. Quoted includes are looked up beside the including file
# first, as the compiler does, so "../component/x.h" cannot sneak past the check.
: >"$work/scan"
if ((${#files[@]} > 0)); then
  awk "$folder_awk$path_awk"'
function exists(p,    junk, r) {
  r = (getline junk < p)
  close(p)
  return r >= 0
}
BEGIN {
  OFS = "\t"
  for (i = 1; i < ARGC; i++) print "F", ARGV[i], folder_of(ARGV[i])
}
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
  if (!match($0, /[<"][^<>"]*[>"]/)) next
  quoted = (substr($0, RSTART, 1) == "\"")
  inc = substr($0, RSTART + 1, RLENGTH - 2)
  path = ""
  if (quoted) {
    beside = normalize(dir_of(FILENAME) "/" inc)
    if (exists(beside)) path = beside
  }
  if (path == "") {
    split(inc, first, "/")
    # Anything else is a system or third-party header, which says nothing about our layers.
    if (first[1] == "engine" || first[1] == "platform" || (inc ~ /\// && exists(inc)))
      path = normalize(inc)
  }
  if (path == "") next
  print "I", FILENAME, FNR, folder_of(FILENAME), folder_of(path), path
}
' "${files[@]}" >"$work/scan"
fi

# tsort is the judge of whether the folder graph has a cycle; pass 2 explains which.
awk -F'\t' '$1 == "I" && $4 != $5 { print $4, $5 }' "$work/scan" | LC_ALL=C sort -u >"$work/edges"
tsort_loop=0
if ! tsort "$work/edges" >/dev/null 2>"$work/tsort.err"; then
  if grep -q 'input contains a loop' "$work/tsort.err"; then
    tsort_loop=1
  else
    cat "$work/tsort.err" >&2
    exit 2
  fi
fi

# Pass 2: apply the rules and write the report.
set +e
report=$(awk -F'\t' -v order="$FOLDER_ORDER" -v public_header="$PUBLIC_HEADER" \
  -v tsort_loop="$tsort_loop" "$folder_awk"'
function add_node(f) {
  if (f in node_index) return
  node_index[f] = ++nn
  node[nn] = f
}
function is_upward(a, b) {
  return (a in rank) && (b in rank) && rank[b] > rank[a]
}
function site_of(a, b,    more) {
  more = ecount[a, b] - 1
  return efirst[a, b] (more > 0 ? " (and " more " more)" : "")
}
BEGIN {
  n_order = split(order, ord, " ")
  # Folders of the order come first so the report reads bottom to top.
  for (i = 1; i <= n_order; i++) { rank[ord[i]] = i; add_node(ord[i]) }
  n_listed = nn
  public_folder = folder_of(public_header)
  nup = 0; npub = 0; nunk = 0; nedges = 0
}
$1 == "F" {
  present[$3] = 1
  add_node($3)
  if (!($3 in rank) && !($3 in unknown_seen)) {
    unknown_seen[$3] = 1
    unk[++nunk] = $2 ": folder " $3 " is not in FOLDER_ORDER"
  }
  next
}
$1 == "I" {
  file = $2; line = $3; src = $4; dst = $5; path = $6
  site = file ":" line
  present[src] = 1; present[dst] = 1
  add_node(src); add_node(dst)
  if (path == public_header && src != public_folder)
    pub[++npub] = site ": includes \"" path "\", the engine'"'"'s public header; only " public_folder " may"
  if (src == dst) next
  if (!((src, dst) in ecount)) {
    nedges++
    efirst[src, dst] = site " #include \"" path "\""
  }
  ecount[src, dst]++
  if (!(dst in rank)) {
    unk[++nunk] = site ": includes \"" path "\" from " dst ", a folder not in FOLDER_ORDER"
  } else if (is_upward(src, dst)) {
    up[++nup] = site ": " src " includes \"" path "\" from " dst ", which is above it"
  }
}
END {
  nfolders = 0
  for (i = 1; i <= nn; i++) if (node[i] in present) nfolders++

  # Reachability over a handful of folders: the cubic closure is cheaper than being clever.
  for (i = 1; i <= nn; i++) for (j = 1; j <= nn; j++) reach[i, j] = ((node[i], node[j]) in ecount)
  for (k = 1; k <= nn; k++)
    for (i = 1; i <= nn; i++) if (reach[i, k])
      for (j = 1; j <= nn; j++) if (reach[k, j]) reach[i, j] = 1

  # Every cycle among listed folders holds at least one upward edge, so naming the shortest
  # cycle through each upward edge (or each edge touching an unknown folder) shows all of
  # them, each with the include that has to go.
  ncyc = 0
  cycles = ""
  for (i = 1; i <= nn; i++) for (j = 1; j <= nn; j++) {
    if (i == j || !((node[i], node[j]) in ecount) || !reach[j, i]) continue
    if (!is_upward(node[i], node[j]) && i <= n_listed && j <= n_listed) continue
    # Breadth-first from j back to i gives the shortest way round.
    split("", prev); split("", queue)
    head = 1; tail = 1; queue[1] = j; prev[j] = 0
    while (head <= tail && !(i in prev)) {
      u = queue[head++]
      for (v = 1; v <= nn; v++)
        if (!(v in prev) && ((node[u], node[v]) in ecount)) { prev[v] = u; queue[++tail] = v }
    }
    len = 0
    for (v = i; v != j; v = prev[v]) rev[++len] = v
    cyc[1] = i; cyc[2] = j; m = 2
    for (k = len; k >= 1; k--) cyc[++m] = rev[k]
    # cyc[m] is i again; a cycle found from two of its edges is reported once.
    low = 1
    for (k = 2; k < m; k++) if (cyc[k] < cyc[low]) low = k
    key = ""
    for (k = 0; k < m - 1; k++) key = key " " cyc[(low - 1 + k) % (m - 1) + 1]
    if (key in cycle_seen) continue
    cycle_seen[key] = 1
    ncyc++
    text = node[cyc[1]]
    for (k = 2; k <= m; k++) text = text " -> " node[cyc[k]]
    cycles = cycles "  " text "\n"
    for (k = 1; k < m; k++) {
      a = node[cyc[k]]; b = node[cyc[k + 1]]
      cycles = cycles "    " a " -> " b (is_upward(a, b) ? " (upward)" : "") ": " site_of(a, b) "\n"
    }
  }
  if (tsort_loop && ncyc == 0) {
    # Should not happen; list every edge that lies on some cycle rather than stay silent.
    for (i = 1; i <= nn; i++) for (j = 1; j <= nn; j++)
      if (i != j && ((node[i], node[j]) in ecount) && reach[j, i]) {
        ncyc++
        cycles = cycles "  " node[i] " -> " node[j] " lies on a cycle: " site_of(node[i], node[j]) "\n"
      }
  }

  if (ncyc == 0 && nup == 0 && npub == 0 && nunk == 0) {
    printf "include graph: %d folders, %d edges, no cycle\n", nfolders, nedges
    exit 0
  }

  chain = ord[1]
  for (i = 2; i <= n_order; i++) chain = chain " < " ord[i]
  print "include graph: folders must include each other in one direction only"
  print "  order, bottom to top: " chain
  if (ncyc > 0) { print ""; print "cycles in the folder graph:"; printf "%s", cycles }
  if (nup > 0) {
    print ""; print "upward includes (a folder may include only its own folder and those below it):"
    for (i = 1; i <= nup; i++) print "  " up[i]
  }
  if (npub > 0) {
    print ""; print "includes of the public header " public_header " from inside the engine:"
    for (i = 1; i <= npub; i++) print "  " pub[i]
  }
  if (nunk > 0) {
    print ""; print "folders not in FOLDER_ORDER (give them a place at the top of check_include_graph.sh):"
    for (i = 1; i <= nunk; i++) print "  " unk[i]
  }
  print ""
  printf "include graph: %d folders, %d edges: %d cycles, %d upward includes, %d public header includes, %d unknown folder problems -- FAILED\n", nfolders, nedges, ncyc, nup, npub, nunk
  exit 1
}
' "$work/scan")
status=$?
set -e

# The front ends: every engine include and every reach into a record, one line each. A comment's
# words are not code, so what follows // is not looked at.
front_files=()
for f in $FRONT_ENDS; do
  [[ -d $f ]] || continue
  while IFS= read -r file; do front_files+=("$file"); done < <(
    find "$f" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inl' \) |
      LC_ALL=C sort)
done
front_report=""
front_status=0
if ((${#front_files[@]} > 0)); then
  set +e
  front_report=$(awk -v public_header="$PUBLIC_HEADER" "$path_awk"'
/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
  if (!match($0, /[<"][^<>"]*[>"]/)) next
  inc = substr($0, RSTART + 1, RLENGTH - 2)
  path = (inc ~ /^\.\.?\//) ? normalize(dir_of(FILENAME) "/" inc) : normalize(inc)
  if (path ~ /^engine\// && path != public_header) bad[++nbad] = FILENAME ":" FNR ": includes \"" path "\""
  next
}
{
  code = $0
  sub(/\/\/.*/, "", code)
  if (match(code, /(\.|->)[ \t]*(Device|CDFiles)([^A-Za-z0-9_]|$)/)) {
    what = substr(code, RSTART, RLENGTH)
    sub(/[^A-Za-z0-9_]$/, "", what)
    gsub(/[ \t]/, "", what)
    bad[++nbad] = FILENAME ":" FNR ": reaches into the component'"'"'s record (" what ")"
  }
}
END {
  if (nbad == 0) {
    printf "front ends: %d files, only " public_header " from the engine, no record reached into\n", nfiles
    exit 0
  }
  print "front ends: app/, jobs/ and tools/morvik-cli include no engine header but " public_header
  print "  and reach into neither of the component'"'"'s records (Device, CDFiles); give the component a member:"
  for (i = 1; i <= nbad; i++) print "  " bad[i]
  printf "front ends: %d problems -- FAILED\n", nbad
  exit 1
}
' nfiles="${#front_files[@]}" "${front_files[@]}")
  front_status=$?
  set -e
fi

if ((status == 0)); then
  printf '%s\n' "$report"
else
  printf '%s\n' "$report" >&2
fi
if [[ -n $front_report ]]; then
  if ((front_status == 0)); then
    printf '%s\n' "$front_report"
  else
    printf '%s\n' "$front_report" >&2
  fi
fi
if ((status != 0 || front_status != 0)); then exit 1; fi
