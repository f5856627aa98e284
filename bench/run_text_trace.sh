#!/usr/bin/env bash
# Glyphs per second of the text layer: a generated text of WORDS words
# (default 10000) shown in Times-Roman through zmurun --trace with three
# capability profiles of the trace device (the trace lines counted and
# discarded):
#   text      device text offered (font_flags, text runs): the trace device
#             declines DV_FONT, so this measures the offer and its fallback
#             to glyph bitmaps, not device text
#   outlines  no glyph bitmaps: every glyph is filled as an outline
#   bitmaps   glyph bitmaps (1-bit images rendered here)
# and the job time of a groff and an enscript document against Debian's
# ghostscript on the same file (gs -q -dNODISPLAY -dBATCH -dNOPAUSE).
#
#   bench/run_text_trace.sh [ZMURUN]     (default build/release/bin/zmurun)
#
# RUNS sets the runs per command (the best is reported, default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zmurun="${1:-${ZMURUN:-$root/build/release/bin/zmurun}}"
words="${WORDS:-10000}"
runs="${RUNS:-3}"
if [ ! -x "$zmurun" ]; then
  echo "no zmurun at $zmurun: build a Release tree first" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The text: WORDS words of 3 to 9 letters, 12 words to a line, 60 lines to
# a page, shown line by line with show.
/usr/bin/python3 - "$words" > "$work/text.ps" <<'EOF'
import sys
n = int(sys.argv[1])
letters = "etaoinshrdlucmfwypvbgkqjxz"
print("%!PS\n/Times-Roman findfont 10 scalefont setfont")
glyphs = 0
line, y = [], 780
for i in range(n):
    w = "".join(letters[(i * 7 + k * 13) % 26] for k in range(3 + i % 7))
    line.append(w)
    if len(line) == 12 or i == n - 1:
        text = " ".join(line)
        glyphs += len(text)
        print(f"40 {y} moveto ({text}) show")
        line = []
        y -= 12
        if y < 60:
            print("showpage")
            y = 780
print("showpage")
print(f"% glyphs: {glyphs}", file=sys.stderr)
EOF
glyphs=$(/usr/bin/python3 -c "
import re,sys
t=open('$work/text.ps').read()
print(sum(len(m) for m in re.findall(r'\((.*?)\) show', t)))")

cat > "$work/text.caps" <<'EOF'
profile native
font_flags 3
text_flags 1
text_runs 1
EOF
cat > "$work/outlines.caps" <<'EOF'
profile native
image_flags 0
image_formats 0
glyph_resolution 0
EOF
cat > "$work/bitmaps.caps" <<'EOF'
profile native
glyph_resolution 300
EOF

best() {  # the fastest of $runs runs of a command, in seconds
  local b=999999 t s e
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  printf '%.3f' "$b"
}

echo "text: $words words, $glyphs glyphs"
printf '%-10s %10s %12s %14s\n' profile seconds glyphs/s "device calls"
for p in text outlines bitmaps; do
  s=$(best "$zmurun" --trace --caps "$work/$p.caps" "$work/text.ps")
  calls=$("$zmurun" --trace --caps "$work/$p.caps" "$work/text.ps" 2>/dev/null | wc -l || true)
  rate=$(echo "$glyphs / $s" | bc -l)
  printf '%-10s %10s %12.0f %14s\n' "$p" "$s" "$rate" "$calls"
done

# Documents of Debian tools against the peer.
docs="$work/docs"
mkdir -p "$docs"
if command -v groff >/dev/null; then
  man -Tps ls > "$docs/groff.ps" 2>/dev/null ||
    { for i in $(seq 1 40); do echo ".PP"; echo "Paragraph $i $(printf 'word %.0s' $(seq 1 60))"; done |
        groff -Tps -ms > "$docs/groff.ps"; }
fi
if command -v enscript >/dev/null; then
  enscript -q -p "$docs/enscript.ps" "$root/paint/fill.cpp" 2>/dev/null || true
fi
echo
printf '%-14s %10s %10s %8s\n' document zmurun gs ratio
for f in "$docs"/*.ps; do
  [ -s "$f" ] || continue
  z=$(best "$zmurun" --trace "$f")
  g=$(best gs -q -dNODISPLAY -dBATCH -dNOPAUSE "$f")
  printf '%-14s %10s %10s %8.2f\n' "$(basename "$f")" "$z" "$g" "$(echo "$z / $g" | bc -l)"
done
