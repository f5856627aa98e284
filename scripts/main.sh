#!/usr/bin/env bash
# Builds the filter library and lists the names it exports.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMEX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
echo "built build/release/lib/libvomex.so; exported names:"
nm -D --defined-only build/release/lib/libvomex.so | awk '{print $3}' | sort
