#!/usr/bin/env bash
# Builds the library and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tools and data the tests compare against or generate documents with.
./scripts/deps.sh libtiff-tools libjpeg-turbo-progs python3 python3-olefile locales ghostscript \
  liblcms2-utils librsvg2-bin imagemagick graphviz groff gnuplot-nox enscript \
  python3-cairo python3-matplotlib fonts-dejavu-core fonts-liberation
jobs=$(nproc)
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVOMEX_SANITIZE=ON -DVOMEX_TESTS=ON >/dev/null
cmake --build build/asan -j"$jobs"
cd build/asan
ctest -j"$jobs" --output-on-failure --timeout 600
