#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the program.
# Idempotent: packages already present are left alone. Uses sudo when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev
  libfluidsynth-dev timgm6mb-soundfont
  librtmidi-dev libasound2-dev
  libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev xkb-data
  fonts-dejavu-core
  googletest libgtest-dev libbenchmark-dev libxcb-xtest0-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-xkb-utils x11-xserver-utils xauth imagemagick
  jackd2 sox
  desktop-file-utils
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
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
