#!/usr/bin/env bash
# Builds the filter library, the host program psimport with the stand-ins
# around the library, and the interpreter's runner; then converts the
# sample document examples/shapes.ps into SVG pages (build/pages/page-N.svg)
# and runs examples/hello.ps with the runner. The build tree is
# build/release; build/bin is a link to its bin folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMEX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
rm -rf build/bin
ln -s release/bin build/bin
echo "built build/release/lib/libvomex.so ($(nm -D --defined-only build/release/lib/libvomex.so | wc -l) exported names)"
echo "built build/bin/psimport; converting examples/shapes.ps into build/pages:"
./build/bin/psimport examples/shapes.ps -o build/pages
echo
echo "built build/bin/zmurun; running examples/hello.ps:"
echo
./build/bin/zmurun examples/hello.ps
