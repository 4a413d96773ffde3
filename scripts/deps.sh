#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when some are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev
  libtomlplusplus-dev nlohmann-json3-dev
  libhidapi-dev libsodium-dev libcurl4-openssl-dev libbrotli-dev brotli libarchive-dev
  libasio-dev libcpp-httplib-dev libcli11-dev zlib1g-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  clang-14 lld-14 libfuzzer-14-dev libclang-rt-14-dev
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  liblo-tools minisign
  chromium xvfb xauth dbus dbus-x11 matchbox-window-manager imagemagick
  # librtmidi-dev alone pulls the other JACK's development package, which removes jackd2:
  # these three must be installed in one command.
  librtmidi-dev jackd2 libjack-jackd2-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm: Debian's, unless the machine already has a node and npm of its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
for p in "${missing[@]}"; do
  case "$p" in librtmidi-dev|jackd2|libjack-jackd2-dev) missing+=(librtmidi-dev jackd2 libjack-jackd2-dev) ;; esac
done
readarray -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to run with real-time priority; answer no without a prompt.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -qq
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
