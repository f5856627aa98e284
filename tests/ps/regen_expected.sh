#!/usr/bin/env bash
# Regenerates tests/ps/expected/*.out by running every case through a
# reference PostScript interpreter (Debian's ghostscript package, run as a
# separate program).  tools/print_forms.ps makes = and == print in this
# interpreter's forms and tools/realfmt.py writes its real-number text.
# The hand edits listed in README.md are applied afterwards by
# tools/apply_edits.py, so that a regeneration reproduces the committed files.
#
#   tests/ps/regen_expected.sh            all cases
#   tests/ps/regen_expected.sh loops ...  the named cases
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
gs="${GS:-gs}"
command -v "$gs" >/dev/null || { echo "needs ghostscript: apt-get install ghostscript" >&2; exit 1; }
cd "$here/cases"
if [ $# -gt 0 ]; then names=("$@"); else names=(); for f in *.ps; do names+=("${f%.ps}"); done; fi
for name in "${names[@]}"; do
  raw="$(mktemp)"
  set +e
  "$gs" -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -dNOINTERPOLATE \
    "$here/tools/print_forms.ps" "$name.ps" >"$raw" 2>/dev/null </dev/null
  set -e
  python3 "$here/tools/realfmt.py" <"$raw" >"$here/expected/$name.out"
  rm -f "$raw"
done
python3 "$here/tools/apply_edits.py" "${names[@]}"
