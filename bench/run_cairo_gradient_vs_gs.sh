#!/usr/bin/env bash
# Times one cairo gradient document (python3-cairo's PostScript surface,
# Level 3: axial and radial shfills, a shading pattern in a stroke and a
# surface pattern) through zmurun on the trace device (the interpreter
# paints every shading as fills: profile "polygons") and through Debian's
# ghostscript rasterising it (png16m at 72 dpi, run as a separate program),
# with hyperfine; prints the fills the document became. A second document
# fills a page with a tiling pattern of small cells (PaintProc runs per
# second) and paints it with a shading pattern (shading fills per second).
#
#   bench/run_cairo_gradient_vs_gs.sh [ZMURUN]
#
# ZMURUN defaults to build/release/bin/zmurun (a Release build). RUNS and
# WARMUP as for hyperfine (default 10 and 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zmurun="${1:-${ZMURUN:-$root/build/release/bin/zmurun}}"
runs="${RUNS:-10}"
warmup="${WARMUP:-2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/cairo.ps" <<'PY'
import cairo, sys
s = cairo.PSSurface(sys.argv[1], 400, 400)
s.restrict_to_level(cairo.PS_LEVEL_3)
c = cairo.Context(s)
for k in range(4):
    g = cairo.LinearGradient(0, 0, 400, 0)
    g.add_color_stop_rgb(0, 1, 0, 0); g.add_color_stop_rgb(0.5, 0, 1, 0); g.add_color_stop_rgb(1, 0, 0, 1)
    c.rectangle(10, 10 + 45 * k, 380, 40); c.set_source(g); c.fill()
r = cairo.RadialGradient(200, 290, 5, 200, 290, 100)
r.add_color_stop_rgb(0, 1, 1, 0); r.add_color_stop_rgb(1, 0, 0.5, 1)
c.arc(200, 290, 100, 0, 6.2832); c.set_source(r); c.fill()
g2 = cairo.LinearGradient(0, 200, 0, 400)
g2.add_color_stop_rgb(0, 0, 0, 0); g2.add_color_stop_rgb(1, 1, 1, 1); g2.set_extend(cairo.EXTEND_REFLECT)
c.set_line_width(12); c.move_to(10, 390); c.line_to(390, 200); c.set_source(g2); c.stroke()
s.show_page(); s.finish()
PY
fills=$("$zmurun" --trace --caps polygons "$work/cairo.ps" | grep -c '^DV_POLYGON' || true)
echo "cairo gradient document: $fills DV_POLYGON fills (profile polygons)"
hyperfine -N --runs "$runs" --warmup "$warmup" \
  "$zmurun --trace --caps polygons $work/cairo.ps" \
  "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile=/dev/null $work/cairo.ps"

# Tiling and shading patterns as fill colours: 50 x 50 cells of 8 points,
# then the same page in an axial shading pattern, 20 times.
cat > "$work/patterns.ps" <<'PS'
/T << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8
      /PaintProc { pop 1 0 0 setrgbcolor 0 0 4 4 rectfill 0 0 1 setrgbcolor 4 4 4 4 rectfill } >>
   matrix makepattern def
/S << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 0]
      /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>
   matrix makepattern def
T setpattern 0 0 400 400 rectfill
20 { S setpattern 0 0 400 400 rectfill } repeat
showpage
PS
fills=$("$zmurun" --trace --caps polygons "$work/patterns.ps" | grep -c '^DV_POLYGON' || true)
echo "pattern document: $fills DV_POLYGON fills (2500 cells x 2, 20 shading pattern fills)"
hyperfine -N --runs "$runs" --warmup "$warmup" \
  "$zmurun --trace --caps polygons $work/patterns.ps" \
  "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -sOutputFile=/dev/null $work/patterns.ps"
