#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang-14 into build/fuzz/fuzz.
# Usage: fuzz/build.sh [jobs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${1:-$(nproc)}"
cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DKORVEN_FUZZ=ON -DKORVEN_TESTS=OFF -DKORVEN_BENCH=OFF >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs"
