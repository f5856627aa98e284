#!/usr/bin/env bash
# Builds the filter library and the interpreter's runner, then runs the
# sample program examples/hello.ps with it. The build tree is build/release;
# build/bin is a link to its bin folder, so the runner is build/bin/zmurun.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMEX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
rm -rf build/bin
ln -s release/bin build/bin
echo "built build/release/lib/libvomex.so ($(nm -D --defined-only build/release/lib/libvomex.so | wc -l) exported names)"
echo "built build/bin/zmurun; running examples/hello.ps:"
echo
./build/bin/zmurun examples/hello.ps
