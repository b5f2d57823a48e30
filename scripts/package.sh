#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [DIR]  (default build/package)
# Prints the path of the .deb it made.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
command -v dpkg-shlibdeps >/dev/null ||
  { echo "package.sh: dpkg-shlibdeps is missing: install dpkg-dev (scripts/install-deps.sh --test does)" >&2; exit 1; }
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_SANITIZE= -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >&2
(cd "$dir" && cpack -G DEB >&2)
ls -t "$dir"/quorvel_*.deb | head -n1
