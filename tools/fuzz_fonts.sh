#!/bin/sh
# Runs the font fuzzer (tools/fuzz_fonts.py): PostScript jobs that build and
# show mutated Type 1, Type 3, Type 42, composite and CID-keyed fonts, each
# run through zmurun --trace with one of several capability profiles, under a
# time limit of 10 s and a resident-memory limit.
#
#   tools/fuzz_fonts.sh BUILD/bin/zmurun CASES OUTDIR [FIRST_SEED [WORKERS]]
#
# Every job that crashed, hung, went over the memory limit, leaked, failed an
# assertion or tripped a sanitizer is kept as OUTDIR/finding-SEED-KIND.ps
# with its standard error and profile in OUTDIR/finding-SEED-KIND.log;
# OUTDIR/summary.txt lists them and OUTDIR/progress.txt counts the cases.
# One job is reproducible from its seed: tools/fuzz_fonts.py gen SEED;
# tools/fuzz_fonts.py check ZMURUN FILE [CAPS] runs one file again.
set -u
binary=$1 cases=$2 out=$3 first=${4:-1} workers=${5:-8}
here=$(dirname "$0")
exec python3 "$here/fuzz_fonts.py" run "$binary" "$out" --cases "$cases" --seed "$first" \
  --jobs "$workers"
