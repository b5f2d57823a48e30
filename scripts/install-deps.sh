#!/usr/bin/env bash
# Installs the Debian packages needed to build and run the program, and with
# --test also those the tests, benchmarks and package checks need.
#   scripts/install-deps.sh          building and running (scripts/run.sh)
#   scripts/install-deps.sh --test   and testing (scripts/test.sh)
# Idempotent: packages already present are left alone. Uses sudo when not root.
set -euo pipefail

# Building the program and the song exchange command, and running them.
# What the build needs is the source package's Build-Depends
# (debian/control), listed there alone and read from there below.
BUILD_RUN_PACKAGES=(
  build-essential git
  timgm6mb-soundfont xkb-data
  fonts-dejavu-core
  qt6-wayland
)

# The packages of debian/control's Build-Depends, without their versions,
# the first of alternatives; debhelper, which only the package build
# needs, is among the test packages.
control="$(dirname "$0")/../debian/control"
[ -f "$control" ] || { echo "install-deps.sh: $control is missing" >&2; exit 1; }
build_depends() {
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next } /^[^ \t]/ { on = 0 } on' \
      "$control" |
    tr ',' '\n' | sed -e 's/|.*//' -e 's/[[(<].*//' -e 's/[[:space:]]//g' -e '/^debhelper-compat$/d' |
    grep -v '^$'
}
mapfile -t -O "${#BUILD_RUN_PACKAGES[@]}" BUILD_RUN_PACKAGES < <(build_depends)

# Only for the tests, the benchmarks and the package checks. New test-only
# packages go here.
TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev libxcb-xtest0-dev
  clang libclang-rt-14-dev
  xvfb xdotool xclip x11-xkb-utils x11-xserver-utils x11-utils xauth imagemagick icewm
  jackd2 sox fluidsynth
  python3 python3-mido
  desktop-file-utils appstream shared-mime-info libglib2.0-bin groff-base xdg-utils file
  dpkg-dev fakeroot lintian
  dbus-daemon dbus-bin dunst
  sway grim pipewire pipewire-bin wireplumber pipewire-jack
  libsm-dev libice-dev
  shellcheck debhelper
)

packages=("${BUILD_RUN_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
# jackd2 asks about real-time priority on install; preseed the answer.
echo 'jackd2 jackd/tweak_rt_limits boolean false' | "${SUDO[@]}" debconf-set-selections
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
