#!/usr/bin/env bash
# Work that document input could make grow without need, before and after
# it was bounded: generated documents through zmurun --trace (capability
# profiles without device clipping) and through psimport and rsvg-convert.
#
#   bench/run_limits.sh [BIN_DIR]     (default build/release/bin: zmurun and psimport)
#
# Pass the bin directory of an older build to get the figures before a
# change. RUNS sets the runs per command (the best is reported, default 3);
# LIMIT the seconds after which a run is stopped (reported as ">LIMIT").
#
#   stroke    ten strokes a million points wide on a device without clipping
#             (the fill is cut in software to the clip)
#   clip      a clip of 4,000 subpaths spread over 500,000 device rows, then a fill
#   lines     a triangle of 20,000 points a side on a device that fills nothing
#             (filled by horizontal lines)
#   bigfill   one fill of 1,400,000 points and one of 10,000 bars through psimport
#             (seconds), then rsvg-convert of the page (seconds, or "fails")
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/bin}"
runs="${RUNS:-3}"
limit="${LIMIT:-120}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

{
  echo '%!PS'
  echo '1e6 setlinewidth 1 1 10 { dup 0 moveto 100 100 lineto stroke } for showpage'
} > "$work/stroke.ps"
{
  echo '%!PS'
  echo '0 1 3999 { dup 37 mod 10 mul exch 22.5 mul moveto 5 0 rlineto 0 0.2 rlineto -5 0 rlineto closepath } for'
  echo 'clip 0 0 400 90000 rectfill showpage'
} > "$work/clip.ps"
{
  echo '%!PS'
  echo '-10000 -10000 moveto 20000 0 rlineto 0 20000 rlineto closepath fill showpage'
} > "$work/lines.ps"
printf 'profile native\nfill_rules 0\nmin_pen_width 0.5\n' > "$work/nofills.caps"
{
  echo '%!PS'
  echo '/N 1200000 def'
  echo 'gsave 306 450 translate 250 0 moveto'
  echo '0 1 N 1 sub { 360 N div mul dup 40 mul sin 15 mul 250 add exch 2 copy cos mul 3 1 roll sin mul lineto } for closepath'
  echo '120 0 moveto 0 1 199999 { 0.0018 mul dup cos 120 mul exch sin 120 mul lineto } for closepath'
  echo '0.1 0.5 0.2 setrgbcolor eofill grestore'
  echo '0 1 9999 { dup 100 mod 5.25 mul 39 add exch 100 idiv 3 mul 21 add moveto 3 0 rlineto 0 1.5 rlineto -3 0 rlineto closepath } for'
  echo '0.8 0.1 0.1 setrgbcolor fill showpage'
} > "$work/bigfill.ps"

best() {  # the fastest of $runs runs of a command, in seconds (">limit" when stopped)
  local b=999999 t s e
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N)
    if ! timeout "$limit" "$@" > /dev/null 2>&1; then
      e=$(date +%s.%N)
      if (( $(echo "$e - $s >= $limit" | bc -l) )); then echo ">$limit"; return; fi
    fi
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l); (( $(echo "$t < $b" | bc -l) )) && b=$t
  done
  printf '%.3f' "$b"
}

echo "binaries: $bin; best of $runs runs, stopped after $limit s"
printf '%-8s %10s\n' doc seconds
printf '%-8s %10s\n' stroke "$(best "$bin/zmurun" --trace --caps noclip "$work/stroke.ps")"
printf '%-8s %10s\n' clip "$(best "$bin/zmurun" --trace --caps noclip "$work/clip.ps")"
printf '%-8s %10s\n' lines "$(best "$bin/zmurun" --trace --caps "$work/nofills.caps" "$work/lines.ps")"
tp=$(best "$bin/psimport" "$work/bigfill.ps" -o "$work/out")
"$bin/psimport" "$work/bigfill.ps" -o "$work/out" > /dev/null 2>&1 || true
if rsvg-convert -o "$work/page.png" "$work/out/page-1.svg" > /dev/null 2>&1; then
  tr=$(best rsvg-convert -o "$work/page.png" "$work/out/page-1.svg")
else
  tr=fails
fi
printf '%-8s %10s   rsvg-convert %s   svg bytes %s   path elements %s\n' bigfill "$tp" "$tr" \
  "$(stat -c %s "$work/out/page-1.svg")" "$(grep -c '<path' "$work/out/page-1.svg")"
