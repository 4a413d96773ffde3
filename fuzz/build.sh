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
clang-14 "${flags[@]}" "$root/fuzz/kd_dispatch_fuzz.c" "$root"/firmware/src/*.c -o "$out/kd_dispatch_fuzz"
echo "built $out/kd_dispatch_fuzz"

# The device link: reports and images from peers, requests to the built-in simulated unit.
# (The encoding sources do not build with clang-14's view of libstdc++, so the files that need them stay out.)
cxx=(-g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/core/src")
mapfile -t link_sources < <(find "$root"/core/src/{protocol,device,util,config} -name '*.cpp' |
  grep -v -e firmware_reading -e folds -e factory_default)
clang++-14 "${cxx[@]}" "$root/fuzz/device_link_fuzz.cpp" "${link_sources[@]}" "$root/core/src/osc/full_scale.cpp" \
  -o "$out/device_link_fuzz"
echo "built $out/device_link_fuzz"

# The release plug-in's key and signature readers.
clang++-14 "${cxx[@]}" -I"$root/release/src" "$root/fuzz/release_minisign_fuzz.cpp" "$root/release/src/base64_text.cpp" \
  "$root/release/src/minisign.cpp" "$root/core/src/util/text.cpp" -lsodium -o "$out/release_minisign_fuzz"
echo "built $out/release_minisign_fuzz"

# OSC datagrams from peers: the decoder and the fixed address space.
clang++-14 "${cxx[@]}" "$root/fuzz/osc_decode_fuzz.cpp" "$root"/core/src/osc/{codec,packet,number_text,address_space}.cpp \
  "$root/core/src/encoding/text_forms.cpp" "$root/core/src/config/key_id.cpp" "$root/core/src/util/text.cpp" \
  -o "$out/osc_decode_fuzz"
echo "built $out/osc_decode_fuzz"
