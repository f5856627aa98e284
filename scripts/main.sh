#!/usr/bin/env bash
# Builds the filter library and the interpreter's runner, then runs the
# sample program examples/hello.ps with it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMEX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
echo "built build/release/lib/libvomex.so ($(nm -D --defined-only build/release/lib/libvomex.so | wc -l) exported names)"
echo "built build/release/bin/zmurun; running examples/hello.ps:"
echo
./build/release/bin/zmurun examples/hello.ps
