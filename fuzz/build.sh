#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 into build/fuzz (not part of CI).
# Run: build/fuzz/kc_parse_fuzz -max_total_time=60 build/fuzz/corpus fuzz/seeds
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out/corpus"
flags=(-g -O1 -std=c11 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/firmware/include")
clang-14 "${flags[@]}" "$root/fuzz/kc_parse_fuzz.c" "$root"/firmware/src/*.c -o "$out/kc_parse_fuzz"
echo "built $out/kc_parse_fuzz"
