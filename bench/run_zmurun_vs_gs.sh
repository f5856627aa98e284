#!/usr/bin/env bash
# Times zmurun and Debian's ghostscript (gs -q -dNODISPLAY -dBATCH -dNOPAUSE,
# run as a separate program) on each program of bench/programs with
# hyperfine, and prints a table of the mean times and the ratio zmurun/gs.
#
#   bench/run_zmurun_vs_gs.sh [ZMURUN]
#
# ZMURUN is the runner to time (default: $ZMURUN, else build/release/bin/zmurun;
# time a Release build: cmake -DCMAKE_BUILD_TYPE=Release). RUNS and WARMUP set
# hyperfine's runs and warm-up runs per command (default 10 and 2); PROGRAMS
# another folder of programs (default bench/programs).
#
# Before timing, each program is run once by both interpreters and its
# output compared with the program's "% expect: N" line (the empty job
# expects no output); the check column shows "ok" or what differed. The
# min columns are the fastest run of each (steadier than the mean on a
# shared machine); "net zmurun/gs" is the ratio of the mean times after
# each interpreter's empty job (its start-up and shut-down) is subtracted.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
programs="${PROGRAMS:-$root/bench/programs}"
zmurun="${1:-${ZMURUN:-$root/build/release/bin/zmurun}}"
runs="${RUNS:-10}"
warmup="${WARMUP:-2}"
gs_cmd=(gs -q -dNODISPLAY -dBATCH -dNOPAUSE)

if [ ! -x "$zmurun" ]; then
  echo "no runner at $zmurun: build one first, e.g." >&2
  echo "  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVOMEX_TESTS=OFF && cmake --build build/release -j" >&2
  exit 2
fi
zmurun="$(cd "$(dirname "$zmurun")" && pwd)/$(basename "$zmurun")"
if ! command -v hyperfine >/dev/null || ! command -v gs >/dev/null || ! command -v python3 >/dev/null; then
  "$root/scripts/deps.sh" hyperfine ghostscript python3
fi

cache="$(dirname "$zmurun")/../CMakeCache.txt"
build_type="unknown"
[ -f "$cache" ] && build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "machine:    $(uname -m), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "date:       $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "zmurun:     $zmurun (build type: ${build_type:-unset})"
echo "gs:         $(command -v gs) $(gs --version) (${gs_cmd[*]})"
echo "hyperfine:  $(hyperfine --version | cut -d' ' -f2), $warmup warm-up runs and $runs runs per command"
echo

# What a run printed, as one line: the output, or the exit status and the
# first line of standard error.
outcome() {
  local out err rc=0
  out="$("$@" 2>"$work/err")" || rc=$?
  if [ "$rc" -ne 0 ]; then
    err="$(head -1 "$work/err")"
    printf 'exit %s: %s' "$rc" "$err"
  else
    printf '%s' "$out"
  fi
}

names=(empty)
for f in "$programs"/*.ps; do
  n="$(basename "$f" .ps)"
  [ "$n" = empty ] || names+=("$n")
done

for n in "${names[@]}"; do
  f="$programs/$n.ps"
  expect="$(sed -n 's/^% expect: //p' "$f" | head -1)"
  z="$(outcome "$zmurun" "$f")"
  g="$(outcome "${gs_cmd[@]}" "$f")"
  check="ok"
  if [ "$z" != "$expect" ] || [ "$g" != "$expect" ]; then
    check="expected '$expect', zmurun '$z', gs '$g'"
  fi
  printf '%s\n' "$check" >"$work/$n.check"
  # A program that fails is still timed (-i); its check column tells.
  # hyperfine's own remarks (outliers, a slow first run) go to $n.log.
  if ! (cd "$programs" &&
    hyperfine -N -i --style none --warmup "$warmup" --runs "$runs" \
      --export-json "$work/$n.json" \
      "$zmurun $n.ps" "${gs_cmd[*]} $n.ps" >"$work/$n.log" 2>&1); then
    cat "$work/$n.log" >&2
    exit 1
  fi
done

python3 - "$work" "${names[@]}" <<'EOF'
import json, sys
work, names = sys.argv[1], sys.argv[2:]
rows = {}
for n in names:
    with open(f"{work}/{n}.json") as f:
        z, g = json.load(f)["results"][:2]
    with open(f"{work}/{n}.check") as f:
        check = f.read().strip()
    rows[n] = {k: (z[k] * 1e3, g[k] * 1e3) for k in ("mean", "stddev", "min")}
    rows[n]["check"] = check
empty = rows["empty"]
head = ("program", "zmurun mean ms", "gs mean ms", "zmurun/gs", "zmurun min ms", "gs min ms",
        "zmurun/gs (min)", "net zmurun/gs", "check")
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for n in names:
    r = rows[n]
    (zm, gm), (zs, gsd), (zn, gn) = r["mean"], r["stddev"], r["min"]
    net = ""
    if n != "empty":
        zx, gx = zm - empty["mean"][0], gm - empty["mean"][1]
        net = f"{zx / gx:.2f}" if gx > 0 else "-"
    cells = [n, f"{zm:.1f} ± {zs:.1f}", f"{gm:.1f} ± {gsd:.1f}", f"{zm / gm:.2f}",
             f"{zn:.1f}", f"{gn:.1f}", f"{zn / gn:.2f}", net, r["check"]]
    print("| " + " | ".join(cells) + " |")
EOF
