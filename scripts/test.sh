#!/usr/bin/env bash
# Builds the library and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh libtiff-tools libjpeg-turbo-progs python3 locales
jobs=$(nproc)
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVOMEX_SANITIZE=ON -DVOMEX_TESTS=ON >/dev/null
cmake --build build/asan -j"$jobs"
cd build/asan
ctest -j"$jobs" --output-on-failure --timeout 600
