#!/bin/sh
# Runs the stream fuzzer (tests/ops/test_stream_fuzz.cpp) for many cases in
# parallel shards, and keeps every case that crashed, hung, leaked or
# failed an assertion.
#
#   tools/fuzz_streams.sh BUILD/tests/test_ops CASES SHARDS OUTDIR [FIRST [TEST]]
#
# TEST is StreamFuzz.MutatedPrograms (fresh interpreters, the default) or
# StreamFuzzJobs.MutatedPrograms (whole jobs through zmusys).
# Each shard runs its range of case numbers; when the test process ends
# abnormally, the case it was running (VOMEX_FUZZ_LAST) is copied to
# OUTDIR/finding-N.ps with its output in OUTDIR/finding-N.log, and the
# shard goes on with the next case. OUTDIR/summary.txt lists the shards.
set -u
binary=$1 cases=$2 shards=$3 out=$4 first=${5:-0} test=${6:-StreamFuzz.MutatedPrograms}
mkdir -p "$out"
per=$(( (cases + shards - 1) / shards ))
shard=0
while [ "$shard" -lt "$shards" ]; do
  (
    start=$(( first + shard * per ))
    end=$(( start + per ))
    limit=$(( first + cases ))
    [ "$end" -gt "$limit" ] && end=$limit
    next=$start
    while [ "$next" -lt "$end" ]; do
      last="$out/last.$shard"
      rm -f "$last"
      VOMEX_FUZZ_FIRST=$next VOMEX_FUZZ_CASES=$(( end - next )) VOMEX_FUZZ_LAST="$last" \
        ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        "$binary" --gtest_filter="$test" > "$out/shard.$shard.log" 2>&1
      rc=$?
      if [ "$rc" -eq 0 ]; then
        echo "shard $shard: cases $start..$end done" >> "$out/summary.txt"
        break
      fi
      [ -f "$last" ] || { echo "shard $shard: failed before a case ($rc)" >> "$out/summary.txt"; break; }
      n=$(sed -n '1s/^% case //p' "$last")
      cp "$last" "$out/finding-$n.ps"
      cp "$out/shard.$shard.log" "$out/finding-$n.log"
      echo "shard $shard: case $n ended with status $rc" >> "$out/summary.txt"
      next=$(( n + 1 ))
    done
  ) &
  shard=$(( shard + 1 ))
done
wait
cat "$out/summary.txt"
