# Shared by the scripts in this folder: where things are and what the project needs.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TASTREL_BUILD_DIR:-$ROOT/build}"

# Every Debian package the build, the tests and the benchmarks need.
PACKAGES=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  librtmidi-dev libjack-jackd2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-dev
  jackd2 xvfb xdotool x11-xserver-utils libx11-dev libxtst-dev imagemagick
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

configure() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${TASTREL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
}

build() {
  configure "$@"
  cmake --build "$BUILD_DIR"
}
