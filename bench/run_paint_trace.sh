#!/usr/bin/env bash
# Device calls per second of the painting layer: a stroke-heavy and a
# fill-heavy generated document run through zmurun --trace (the trace lines
# counted and discarded), and the whole job time against Debian's
# ghostscript on the same file (gs -q -dNODISPLAY -dBATCH -dNOPAUSE, and
# with -sDEVICE=nullpage).
#
#   bench/run_paint_trace.sh [ZMURUN]     (default build/release/bin/zmurun)
#
# N sets the number of paths of each document (default 20000); RUNS the
# runs per command (the best is reported, default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zmurun="${1:-${ZMURUN:-$root/build/release/bin/zmurun}}"
n="${N:-20000}"
runs="${RUNS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Stroke-heavy: short polylines of four points, each with its own width,
# cap and dash; fill-heavy: triangles and circles in changing colours.
{
  echo '%!PS'
  echo "1 1 $n { dup 7 mod 0.5 add setlinewidth dup 3 mod setlinecap"
  echo '  dup 5 mod 0 eq { [3 2] 0 setdash } { [] 0 setdash } ifelse'
  echo '  dup 97 mod 5 mul exch 89 mod 7 mul moveto 20 5 rlineto 5 20 rlineto -10 3 rlineto stroke } for'
  echo 'showpage'
} > "$work/strokes.ps"
{
  echo '%!PS'
  echo "1 1 $n { dup 10 mod 0.1 mul setgray"
  echo '  dup 97 mod 5 mul exch 89 mod 7 mul 2 copy moveto 15 0 rlineto -7 12 rlineto closepath fill'
  echo '  8 0 360 arc eofill } for'
  echo 'showpage'
} > "$work/fills.ps"

best() {  # the fastest of $runs runs of a command, in seconds
  local b=999999 t s e
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l); (( $(echo "$t < $b" | bc -l) )) && b=$t
  done
  printf '%.3f' "$b"
}

echo "zmurun: $zmurun; gs $(gs --version); $n paths per document; best of $runs runs"
printf '%-8s %8s %10s %12s %10s %10s %12s\n' doc calls trace_s calls_per_s zmurun_s gs_s gs_nullpage_s
for doc in strokes fills; do
  f="$work/$doc.ps"
  calls=$("$zmurun" --trace "$f" | wc -l)
  tt=$(best sh -c "\"$zmurun\" --trace \"$f\" > /dev/null")
  tz=$(best "$zmurun" "$f")
  tg=$(best gs -q -dNODISPLAY -dBATCH -dNOPAUSE "$f")
  tn=$(best gs -q -dBATCH -dNOPAUSE -sDEVICE=nullpage "$f")
  printf '%-8s %8d %10s %12.0f %10s %10s %12s\n' "$doc" "$calls" "$tt" "$(echo "$calls / $tt" | bc -l)" "$tz" "$tg" "$tn"
done
