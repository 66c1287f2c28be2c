# Shared by the scripts in this folder: where things are and what the project needs.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TASTREL_BUILD_DIR:-$ROOT/build}"

# Every Debian package the build, the tests and the benchmarks need.
PACKAGES=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core fonts-dejavu-extra
  librtmidi-dev libjack-jackd2-dev libasound2-dev
  libfluidsynth-dev timgm6mb-soundfont
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-dev
  g++-mingw-w64-x86-64-posix wine64 wine
  jackd2 xvfb xdotool x11-xserver-utils libx11-dev libxtst-dev libxcb-xkb-dev imagemagick
  # A program of the same kind, run beside Tastrel by bench_startup_exit and bench_whole_program.
  jack-keyboard
  locales
  # The desktop files' checks and the Debian package's build, check and install (scripts/package-test).
  desktop-file-utils appstream man-db dpkg-dev lintian
  # The Wayland tests: the program's Wayland platform, a headless sway, and the test's own virtual keyboard.
  qt6-wayland sway libwayland-dev libxkbcommon-dev xkb-data
  # A headless PipeWire for the PipeWire tests and benchmarks (WirePlumber on a D-Bus of its own, the PulseAudio
  # service, PipeWire's JACK, pactl), and the library of the synthesizer's own PipeWire stream.
  pipewire pipewire-bin pipewire-pulse pipewire-jack wireplumber dbus-daemon pulseaudio-utils libpipewire-0.3-dev
)

# A locale that writes numbers with a comma decimal point and "." grouping; the tests check that the
# program's texts do not change under it. install-deps generates it when it is missing.
COMMA_LOCALE=de_DE.UTF-8

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Configures one of the presets of CMakePresets.json into a folder: configure_preset PRESET DIR [CMAKE ARGS...]
configure_preset() {
  local preset="$1" dir="$2"
  shift 2
  cmake -S "$ROOT" --preset "$preset" -B "$dir" "$@" >/dev/null
}

configure() {
  configure_preset default "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${TASTREL_BUILD_TYPE:-RelWithDebInfo}" "$@"
}

build() {
  configure "$@"
  cmake --build "$BUILD_DIR"
}

# Runs a command with a /dev/shm of its own where the system allows it (a private mount namespace; through a user
# namespace when not root). JACK keeps its server registry, eight slots for the whole machine, in /dev/shm, and a
# server that dies unannounced keeps its slot for good: the tests' own servers must not meet the leftovers of
# earlier runs, nor take the user's.
with_private_shm() {
  local how=(--mount)
  [ "$(id -u)" -eq 0 ] || how=(--mount --map-root-user)
  if [ "${TASTREL_SHARED_SHM:-0}" != 1 ] && command -v unshare >/dev/null &&
    unshare "${how[@]}" sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm' 2>/dev/null; then
    unshare "${how[@]}" sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# Runs a command with HOME and the XDG folders pointing at an empty folder, and fails when anything was written
# there: the tests give themselves homes of their own and must never write into the user's.
with_guarded_home() {
  local home status=0
  home="$(mktemp -d)"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    "$@" || status=$?
  if [ -n "$(ls -A "$home")" ]; then
    echo "test: the tests wrote into the home folder: $(cd "$home" && find . -mindepth 1 | tr "\n" " ")" >&2
    status=1
  fi
  rm -rf "$home"
  return "$status"
}
